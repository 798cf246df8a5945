#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/resolver/package_index.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// What the interface asks to create: an object, or an array of the values in this order
// (approve may be left off).
struct CreateRequest {
  std::string template_text;
  std::string parent_dir;
  std::string name;
  std::optional<std::string> unity;
  std::vector<std::string> approve;
};
std::expected<CreateRequest, platform::json::JsonError> read_create_request(
    const platform::json::Value& v);

// The version of a template package to lay down when none is named: the newest release that is
// not yanked, else the newest pre-release; none when nothing usable is listed.
std::optional<::kiv::PackageVersion> find_template_release(const ::kiv::PackageIndex& index,
                                                           std::string_view name);

void kiv_create_project_command(commands::Call& call);

}  // namespace orvane::kiv
