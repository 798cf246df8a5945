#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kiv-core/accelerator/linked_project.hpp"

namespace orvane::platform::json {
class Value;
}

namespace kiv::accelerator {

// The user's acceptance of Unity's terms for the Accelerator.
struct TermsAcceptance {
  std::string at;  // UTC, RFC 3339 with whole seconds and "Z"
  std::string version;
  std::vector<std::string> terms;

  bool operator==(const TermsAcceptance&) const = default;
};

// Everything the launcher remembers about the user's Accelerator: the member "accelerator" of
// the launcher preferences in the kiv home's config.json.
struct AcceleratorPrefs {
  bool enabled = false;
  bool per_project_namespaces = false;
  bool import_result_caching = true;
  std::optional<std::string> install_dir;
  std::optional<std::string> storage_dir;
  std::optional<std::string> endpoint;  // always in normalize_endpoint's form
  std::optional<TermsAcceptance> terms_accepted;
  std::optional<std::string> admin_username;
  // Keyed by the project's path text, in the order the projects were linked.
  std::vector<std::pair<std::string, LinkedProject>> linked;

  bool operator==(const AcceleratorPrefs&) const = default;
};

// Reads the record from an object (or an array in declaration order). A null or absent value is
// all defaults; unknown keys are ignored; a wrong type or a missing required key is an error.
std::expected<AcceleratorPrefs, std::string> accelerator_prefs_from_json(
    const orvane::platform::json::Value& value);
orvane::platform::json::Value accelerator_prefs_to_json(const AcceleratorPrefs& prefs);

// "host:port" with the port in plain decimal (1..65535), or none.
std::optional<std::string> normalize_endpoint(std::string_view text);

struct LeaveFolder {};
struct RemoveFolder {};
using FolderSetting = std::variant<LeaveFolder, RemoveFolder, std::string>;
// Absent: leave; blank: remove; an absolute path: set; anything else an error text.
std::expected<FolderSetting, std::string> parse_folder_setting(
    const std::optional<std::string>& text);

// Accepted now (UTC) for `version`, with the release's two terms pages.
TermsAcceptance build_terms_acceptance(std::string_view version);

// The argument of accelerator_set_prefs, checked: the endpoint normalised (an empty optional
// inside means remove), the folders parsed.
struct PrefsUpdate {
  std::optional<bool> enabled;
  std::optional<bool> per_project_namespaces;
  std::optional<bool> import_result_caching;
  std::optional<std::optional<std::string>> endpoint;
  FolderSetting storage_dir = LeaveFolder{};
  FolderSetting install_dir = LeaveFolder{};
};

constexpr std::string_view kEndpointMessage =
    "the endpoint is host:port, such as 192.168.1.20:10080";

// From the command's JSON object (or array); null is absent, unknown keys are ignored.
std::expected<PrefsUpdate, std::string> parse_prefs_update(
    const orvane::platform::json::Value& value);
void apply_prefs_update(const PrefsUpdate& update, AcceleratorPrefs& prefs);

}  // namespace kiv::accelerator
