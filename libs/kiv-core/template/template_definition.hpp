#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace kiv {

inline constexpr std::string_view TEMPLATE_FILE_NAME = "template.kivtemplate";

// A local project template's recipe, as "template.kivtemplate" holds it. Members it does not
// know are kept, in their order, and written back after the known ones.
struct TemplateDefinition {
  std::uint32_t kiv_template = 1;
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::string base;
  std::optional<std::string> unity;
  OrderedMap<std::string> kiv_dependencies;  // name -> range
  std::vector<std::string> repositories;
  std::vector<std::string> unity_packages;
  std::optional<std::string> updated_at;
  OrderedMap<orvane::platform::json::Value> extra;
};

// The members of a definition out of a JSON object, types strict and each member once; the format
// version and the id are not judged. How a definition handed over as a value is read.
std::expected<TemplateDefinition, orvane::platform::json::JsonError> read_template_definition_value(
    const orvane::platform::json::Value& v);

// Parses and checks a definition file's bytes (a byte-order mark skipped): format version 1 and
// a reverse-DNS id.
std::expected<TemplateDefinition, KivError> read_template_definition(std::string_view bytes);

// The house-format text of a definition: absent optional members and empty maps and lists are
// left out.
std::string to_json_text(const TemplateDefinition& definition);

}  // namespace kiv
