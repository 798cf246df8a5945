/*
 * Creates, changes, captures, imports, exports and deletes local templates, kept in folders named
 * by id under the kiv home's templates directory. Saving is the central step: save_local_template
 * validates the definition, settles whether it creates, overwrites or renames, and only then
 * changes the disk. A capture builds its definition from a project and ends in the same save.
 * Errors from the core library are passed on as their message text.
 */
#include "kiv/local_templates.hpp"

#include <fmt/format.h>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "kiv-core/template/template_store.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_publish.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace text = platform::text;

namespace {

constexpr std::string_view kDefaultBase = "com.pellix.template.avatar";

// Unset, empty and whitespace-only text count alike.
bool blank(const std::optional<std::string>& s) {
  return !s || text::trim(*s).empty();
}

// Whether anything is at the path: a file, a folder, or a link that leads to one.
bool something_at(const fs::path& p) {
  // The error_code overload reports a failure without throwing; a path that cannot be examined
  // counts as free.
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

json::Value to_json(const ::kiv::TemplateDefinition& definition) {
  // The file's own text read back: the interface sees exactly the members and order a save
  // writes.
  auto v = json::parse(::kiv::to_json_text(definition));
  return v ? std::move(*v) : json::Value();
}

json::Value to_json(const TemplateFileRow& row) {
  json::Value out = json::Value::object();
  out.set("id", row.id);
  out.set("path", row.path.string());
  out.set("definition", row.definition ? to_json(*row.definition) : json::Value());
  out.set("error", optional_text(row.error));
  return out;
}

std::expected<TemplateFileRow, std::string> save_local_template(
    const fs::path& home, ::kiv::TemplateDefinition definition,
    const std::optional<std::string>& original_id) {
  const fs::path templates = ::kiv::templates_dir(home);
  // Checked before the id is used as a folder name below.
  if (!::kiv::is_reverse_dns_name(definition.id)) {
    return std::unexpected(fmt::format(
        "`{}` is not a valid template id (reverse-DNS, like com.example.my-setup)", definition.id));
  }
  if (text::trim(definition.base).empty()) return std::unexpected("a template needs a base");
  for (const auto& [name, range] : definition.kiv_dependencies) {
    if (!::kiv::parse_range(range))
      return std::unexpected(fmt::format("`{}` for {} is not a semver range", range, name));
  }
  // Stays empty when creating and when the id is unchanged; set only for a rename.
  std::optional<fs::path> moved_from;
  if (original_id) {
    auto old = template_dir_for_id(home, *original_id);
    if (!old) return std::unexpected(std::move(old.error()));
    if (*original_id != definition.id) moved_from = std::move(*old);
  }
  // No original id means create, the same id means overwrite, another id means rename. Going from
  // com.example.a to com.example.b sets `moved_from` to the folder of a and leaves `overwrite`
  // false, so b must still be free.
  const bool overwrite = original_id && !moved_from;
  const fs::path folder = templates / definition.id;
  if (!overwrite && something_at(folder))
    return std::unexpected(fmt::format("a template {} already exists", definition.id));

  // Whatever the caller put in these two fields is replaced on each save that gets this far.
  definition.kiv_template = 1;
  definition.updated_at = ::kiv::template_timestamp_now();
  std::error_code ec;
  // The move comes before the write, so that the definition is saved into the folder already under
  // its new id. If the old path is no directory, the move is skipped and the template is written
  // as new.
  if (moved_from && fs::is_directory(*moved_from, ec)) {
    // One rename, so the files the definition names move with it.
    if (auto r = ::kiv::rename_retrying(*moved_from, folder); !r)
      return std::unexpected(r.error().message());
  }
  auto written = ::kiv::save_template_definition(templates, definition);
  if (!written) return std::unexpected(written.error().message());
  // Braced initialisers run left to right, so the id is copied before the definition is moved
  // from.
  return TemplateFileRow{definition.id, std::move(*written), std::move(definition), std::nullopt};
}

std::expected<void, std::string> delete_local_template(const fs::path& home, std::string_view id) {
  auto folder = template_dir_for_id(home, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Requires the definition file, so a folder without one is refused rather than removed.
  if (!::kiv::is_file_at(*folder / ::kiv::TEMPLATE_FILE_NAME))
    return std::unexpected(fmt::format("there is no template {}", id));
  // A link in the folder's place goes as a link; what it leads to stays.
  if (auto r = ::kiv::remove_path_retrying(*folder); !r)
    return std::unexpected(r.error().message());
  return {};
}

std::expected<TemplateFileRow, std::string> capture_local_template(const fs::path& home,
                                                                   const CaptureRequest& request) {
  auto project = ::kiv::open_unity_project(request.project);
  if (!project) return std::unexpected(project.error().message());
  const std::string base = blank(request.base) ? std::string(kDefaultBase) : *request.base;
  auto definition = ::kiv::template_from_project(request.id, base, *project);
  if (!definition) return std::unexpected(definition.error().message());
  // A blank request field leaves whatever template_from_project put there.
  if (!blank(request.display_name)) definition->display_name = request.display_name;
  if (!blank(request.description)) definition->description = request.description;
  // Without an original id this is always a create: capturing onto an id already taken fails
  // instead of overwriting.
  return save_local_template(home, std::move(*definition), std::nullopt);
}

std::expected<::kiv::TemplateDefinition, std::string> import_local_template(const fs::path& home,
                                                                            const fs::path& file) {
  auto imported = ::kiv::import_template(file, ::kiv::templates_dir(home));
  if (!imported) return std::unexpected(imported.error().message());
  return std::move(*imported);
}

std::expected<fs::path, std::string> export_local_template(const fs::path& home,
                                                           std::string_view id,
                                                           const fs::path& out_dir) {
  auto folder = template_dir_for_id(home, id);
  // An id that gives no folder ends the export before export_template is called.
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto written = ::kiv::export_template(*folder, out_dir);
  if (!written) return std::unexpected(written.error().message());
  return std::move(*written);
}

}  // namespace orvane::kiv
