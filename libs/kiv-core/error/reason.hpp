#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kiv {

// The codes of findings about a package manifest or an archive. 0 to 15 come from manifest
// validation, 16 to 28 from archive inspection, packing and listing checks.
enum class ReasonCode : std::uint8_t {
  invalid_json,
  missing_field,
  invalid_field,
  invalid_name,
  invalid_version,
  build_metadata,
  too_long,
  invalid_unity,
  invalid_range,
  upm_dependency_not_exact,
  invalid_kiv_type,
  template_type_mismatch,
  sdk_without_pellix_version,
  min_kiv_too_new,
  vpm_dependencies,
  registry_field,
  not_a_zip,
  absolute_path,
  parent_segment,
  symlink,
  entry_too_large,
  nested_archive,
  name_collision,
  missing_meta,
  no_root_manifest,
  manifest_mismatch,
  missing_packages,
  version_key_mismatch,
  missing_zip_sha256,
};

inline constexpr std::size_t kReasonCodeCount = 29;

std::string_view reason_code_text(ReasonCode code);

// One finding: the manifest key it is about (or "key.sub"), and what is wrong.
struct Reason {
  ReasonCode code;
  std::optional<std::string> path;
  std::string message;

  friend bool operator==(const Reason&, const Reason&) = default;
};

// A finding the package registry sent back; its code is the registry's own text.
struct RemoteReason {
  std::string code;
  std::optional<std::string> path;
  std::string message;

  friend bool operator==(const RemoteReason&, const RemoteReason&) = default;
};

// "code: message", or "code (path): message".
std::string display_reason(const Reason& r);
std::string display_remote_reason(const RemoteReason& r);

// True when `entries` lacks `path` + ".meta", the metadata file Unity keeps beside every asset.
bool lacks_meta_entry(const std::unordered_set<std::string>& entries, std::string_view path);

}  // namespace kiv
