/*
 * Renders findings as single lines of text, with local codes going through a table and remote
 * codes used as received, and checks a set of archive entries for a path's metadata file.
 */
#include "kiv-core/error/reason.hpp"

#include <array>

#include <fmt/format.h>

namespace kiv {

namespace {

// Indexed by the enum's numeric value, so the order must match ReasonCode: not_a_zip is 16 and
// reads the seventeenth text. A text left out would still compile, shift those after it and leave
// the last one empty.
constexpr std::array<std::string_view, kReasonCodeCount> kCodeTexts = {
    "invalid_json",
    "missing_field",
    "invalid_field",
    "invalid_name",
    "invalid_version",
    "build_metadata",
    "too_long",
    "invalid_unity",
    "invalid_range",
    "upm_dependency_not_exact",
    "invalid_kiv_type",
    "template_type_mismatch",
    "sdk_without_pellix_version",
    "min_kiv_too_new",
    "vpm_dependencies",
    "registry_field",
    "not_a_zip",
    "absolute_path",
    "parent_segment",
    "symlink",
    "entry_too_large",
    "nested_archive",
    "name_collision",
    "missing_meta",
    "no_root_manifest",
    "manifest_mismatch",
    "missing_packages",
    "version_key_mismatch",
    "missing_zip_sha256",
};

std::string display(std::string_view code, const std::optional<std::string>& path,
                    std::string_view message) {
  if (path) return fmt::format("{} ({}): {}", code, *path, message);
  return fmt::format("{}: {}", code, message);
}

}  // namespace

std::string_view reason_code_text(ReasonCode code) {
  return kCodeTexts[static_cast<std::size_t>(code)];
}

std::string display_reason(const Reason& r) {
  return display(reason_code_text(r.code), r.path, r.message);
}

std::string display_remote_reason(const RemoteReason& r) {
  return display(r.code, r.path, r.message);
}

// The lookup is exact: "A/b.cs" needs an entry spelled "A/b.cs.meta", case included.
bool lacks_meta_entry(const std::unordered_set<std::string>& entries, std::string_view path) {
  std::string meta(path);
  meta += ".meta";
  return !entries.contains(meta);
}

}  // namespace kiv
