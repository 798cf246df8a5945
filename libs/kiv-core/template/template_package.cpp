/*
 * Packs a local template as a package archive. build_template_package has
 * create_project_from_template lay the whole chain down in a temporary folder, then puts a
 * package.json of its own at the project's root and hands the folder to the packer. The order is
 * fixed: project creation deletes the package.json of the package it builds on, so the new one has
 * to be written afterwards. unity_fields splits the Unity version for that manifest.
 */
#include "kiv-core/template/template_package.hpp"

#include <fmt/format.h>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/template/create_project.hpp"
#include "kiv-core/template/template_store.hpp"
#include "platform/json/value.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;

namespace {

// major.minor as `unity` and the release as `unityRelease`: the package rules accept nothing
// else, so a template naming a full editor version still packs and publishes.
std::expected<std::pair<std::string, std::optional<std::string>>, KivError> unity_fields(
    const TemplateDefinition& d, const UnityProject& project) {
  // The template's own version goes before the project's editor. A text that does not parse is
  // passed on unchanged, with no release.
  if (d.unity) {
    const auto v = parse_unity_version(*d.unity);
    if (!v) return std::pair(*d.unity, std::optional<std::string>());
    std::optional<std::string> release;
    if (v->release) {
      // Takes what follows the second dot: in "6000.5.9f1" the dots are at 4 and 6, so the release
      // is "9f1" and `unity` becomes "6000.5".
      release = d.unity->substr(d.unity->find('.', d.unity->find('.') + 1) + 1);
    }
    return std::pair(fmt::format("{}.{}", v->major, v->minor), release);
  }
  auto editor = read_editor_version(project);
  if (!editor) return std::unexpected(std::move(editor.error()));
  std::optional<UnityVersion> v;
  if (*editor) v = parse_editor_version(**editor);
  // Reached both when the project records no editor version and when the recorded one does not
  // parse.
  if (!v) {
    return std::unexpected(KivError::Refused{fmt::format("{}: no Unity version to record", d.id)});
  }
  return std::pair(fmt::format("{}.{}", v->major, v->minor), std::optional<std::string>());
}

}  // namespace

std::expected<PackedPackage, KivError> build_template_package(
    const KivContext& context, const fs::path& template_folder, const fs::path& output_folder,
    std::string_view version, std::string_view author_name, std::string_view license) {
  auto definition = read_template_folder(template_folder);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // Bases are looked up among the template's sibling folders. A bare relative name has no parent
  // path, and then the home's templates are used.
  const std::optional<fs::path> chain_folder = template_folder.has_parent_path()
                                                   ? std::optional(template_folder.parent_path())
                                                   : std::nullopt;
  auto temp = TemporaryFolder::create();
  if (!temp) return std::unexpected(std::move(temp.error()));
  const fs::path project_folder = temp->path() / definition->id;
  CreateOptions options;
  options.templates_dir = chain_folder;
  // An unapproved base package gives a warning here instead of stopping the build.
  options.approve = true;
  auto created = create_project_from_template(context, LocalTemplate{template_folder},
                                              project_folder, options);
  if (!created) return std::unexpected(std::move(created.error()));
  if (!created->imports.empty()) {
    return std::unexpected(KivError::Refused{fmt::format(
        "{} queues .unitypackage files, which a package archive may not contain; publish it as a "
        "definition file instead",
        definition->id)});
  }
  auto unity = unity_fields(*definition, created->project);
  if (!unity) return std::unexpected(std::move(unity.error()));

  json::Value author = json::Value::object();
  author.set("name", std::string(author_name));
  json::Value manifest = json::Value::object();
  manifest.set("author", std::move(author));
  manifest.set("description", definition->description.value_or(
                                  fmt::format("Project template {}", definition->id)));
  manifest.set("displayName", definition->display_name.value_or(definition->id));
  // is_template_manifest looks for this or `type`; with both set, the result can serve as a base
  // itself.
  manifest.set("kivType", std::string("template"));
  manifest.set("license", std::string(license));
  manifest.set("name", definition->id);
  manifest.set("type", std::string("template"));
  manifest.set("unity", unity->first);
  if (unity->second) manifest.set("unityRelease", *unity->second);
  manifest.set("version", std::string(version));
  if (auto r = write_file_atomic(project_folder / "package.json", to_json_text(manifest)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // `temp` is destroyed after the packer returns, so the project exists for as long as it is read.
  return pack_package(project_folder, output_folder);
}

}  // namespace kiv
