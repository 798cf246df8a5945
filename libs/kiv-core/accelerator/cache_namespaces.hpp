#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-core/accelerator/linked_project.hpp"

namespace orvane::platform::json {
class Value;
struct JsonError;
}  // namespace orvane::platform::json

namespace kiv::accelerator {

// What a clearing empties of the Accelerator's cache.
enum class ClearScope : std::uint8_t { shaders, artifacts, metadata, everything };

// "Shaders", "Artifacts", "Metadata", "Everything": the scope as logs write it.
std::string_view clear_scope_log_name(ClearScope scope);

// The argument of accelerator_clear: an object {scope, prefixes} or an array [scope, prefixes?].
struct ClearRequest {
  ClearScope scope = ClearScope::everything;
  std::optional<std::vector<std::string>> prefixes;  // none or empty: the default prefixes
};

// A scope is its lower-case name, or an object with that name as its only key and null.
std::expected<ClearScope, orvane::platform::json::JsonError> read_clear_scope(
    const orvane::platform::json::Value& value);
std::expected<ClearRequest, orvane::platform::json::JsonError> read_clear_request(
    const orvane::platform::json::Value& value);

// Every prefix followed by each of the scope's suffixes, then for shaders and everything
// "shadercache" and "defaultshadercache"; each namespace once, in first-seen order.
std::vector<std::string> accelerator_namespaces(ClearScope scope,
                                                const std::vector<std::string>& prefixes);

// A prefix becomes the last argument of the Accelerator's delete command: an empty one, one
// that begins with "-" (read as an option) or one holding a control character is refused with
// the text the interface shows.
std::expected<void, std::string> check_namespace_prefix(std::string_view prefix);

// The prefixes of the linked projects (in link order), then those the known projects' editor
// settings name (in list order), then "default"; each once. A known project whose settings are
// missing or unreadable gives nothing, and neither does a prefix check_namespace_prefix refuses.
std::vector<std::string> default_namespace_prefixes(
    const std::vector<std::pair<std::string, LinkedProject>>& linked,
    const std::vector<std::string>& known_projects);

}  // namespace kiv::accelerator
