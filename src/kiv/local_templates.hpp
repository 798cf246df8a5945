#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/template/template_definition.hpp"
#include "platform/json/value.hpp"

namespace orvane::kiv {

// One local template as the interface shows it: its definition, or why that did not read.
struct TemplateFileRow {
  std::string id;  // the definition's id; the folder's name when it did not read
  std::filesystem::path path;
  std::optional<::kiv::TemplateDefinition> definition;
  std::optional<std::string> error;
};
platform::json::Value to_json(const TemplateFileRow& row);

// A definition with the members and order of its file, as one JSON value.
platform::json::Value to_json(const ::kiv::TemplateDefinition& definition);

// Writes a definition edited in the interface into <home>/templates: a new template, an
// overwrite (`original_id` equal to the id) or a rename (another `original_id`, whose folder is
// moved first). Every check comes before anything on disk changes.
std::expected<TemplateFileRow, std::string> save_local_template(
    const std::filesystem::path& home, ::kiv::TemplateDefinition definition,
    const std::optional<std::string>& original_id);

// Removes <home>/templates/<id> with what it holds; a folder without a definition is left alone.
std::expected<void, std::string> delete_local_template(const std::filesystem::path& home,
                                                       std::string_view id);

// What the interface gives to capture a template from a project.
struct CaptureRequest {
  std::filesystem::path project;
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> base;
};
// A new template describing the project's requests, repositories and Unity version.
std::expected<TemplateFileRow, std::string> capture_local_template(
    const std::filesystem::path& home, const CaptureRequest& request);

// A definition file or an exported zip taken into the store; gives the imported definition.
std::expected<::kiv::TemplateDefinition, std::string> import_local_template(
    const std::filesystem::path& home, const std::filesystem::path& file);

// Writes <out_dir>/<id>.kivtemplate, or <id>.zip for a template that names files; gives the
// written path.
std::expected<std::filesystem::path, std::string> export_local_template(
    const std::filesystem::path& home, std::string_view id, const std::filesystem::path& out_dir);

}  // namespace orvane::kiv
