#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/template/template_chain.hpp"
#include "kiv-core/template/template_definition.hpp"

namespace kiv {

// folder / "template.kivtemplate", read and checked.
std::expected<TemplateDefinition, KivError> read_template_folder(
    const std::filesystem::path& folder);

// The store's template folders, sorted by path, each with its definition or why it did not
// read. An unlistable store is empty.
std::vector<std::pair<std::filesystem::path, std::expected<TemplateDefinition, KivError>>>
list_template_folders(const std::filesystem::path& templates_dir);

// Writes templates_dir / id / "template.kivtemplate" in one rename; gives the folder.
std::expected<std::filesystem::path, KivError> save_template_definition(
    const std::filesystem::path& templates_dir, const TemplateDefinition& definition);

// A new definition describing a project's requests, repositories and Unity major.minor.
std::expected<TemplateDefinition, KivError> template_from_project(
    std::string_view id, std::string_view base, const std::optional<UnityProject>& project);

// The template folder's path of each `unityPackages` entry; an entry leaving the folder fails.
std::expected<std::vector<std::filesystem::path>, KivError> resolve_unity_packages(
    const TemplateDefinition& definition, const std::filesystem::path& template_folder);

// "{id}.kivtemplate" alone, or "{id}.zip" of the folder when it names Unity package files.
// Written through a temporary name; the zip takes in no earlier export of the template (files
// named "{id}.zip" or "{id}.kivtemplate" at any depth) and no other template zip, unless the
// definition names that file.
std::expected<std::filesystem::path, KivError> export_template(
    const std::filesystem::path& template_folder, const std::filesystem::path& output_folder);

// A definition file, or an exported zip (extension "zip" in any case) laid in as a whole.
std::expected<TemplateDefinition, KivError> import_template(
    const std::filesystem::path& file, const std::filesystem::path& templates_dir);

// A template argument: a zip file, a definition file or folder, a store id, else a package name
// with an optional "@version". Never fails.
TemplateBase parse_template_source(std::string_view argument,
                                   const std::filesystem::path& templates_dir);

// "2025-06-01T12:34:56Z": the time of a save.
std::string template_timestamp_now();

}  // namespace kiv
