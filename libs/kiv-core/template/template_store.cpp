/*
 * Keeps local templates as folders named by id, each holding a definition file and the files it
 * refers to, and moves them in and out of that store. read_template_folder is the common way in:
 * listing and export go through it, and it bounds the file's size before parsing. Export writes a
 * bare definition when no files are referenced and a zip otherwise; import accepts both forms.
 * Zips are written or unpacked under a temporary name beside their destination and then renamed,
 * so a failure while writing or unpacking leaves the earlier export or template in place.
 */
#include "kiv-core/template/template_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/fs/unique_folder.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/text/utf8.hpp"
#include "platform/zip/zip_reader.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace text = orvane::platform::text;

namespace {

// A template definition: never more than an entry read from an export may be, refused by its
// size before any of it is read (a large or sparse file would otherwise fill memory).
std::expected<std::string, KivError> read_definition_file(const fs::path& path) {
  namespace pfs = orvane::platform::fs;
  auto out = pfs::read_bounded(path, kMaxReadEntryBytes);
  if (out) return std::move(*out);
  // Too large is a refusal with the limit in MiB, the shift by 20 turning bytes into MiB; other
  // failures are reported as I/O errors.
  if (out.error().kind == pfs::BoundedReadError::Kind::too_large)
    return std::unexpected(KivError::Refused{
        fmt::format("{} is larger than {} MiB", path.string(), kMaxReadEntryBytes >> 20)});
  return std::unexpected(io_error(path, out.error().os_error));
}

bool extension_is_zip(const fs::path& p) {
  return text::iequals_ascii(p.extension().string(), ".zip");
}

// Whether a file of a template folder is an export the store made: one named as this
// template's exports are, or any zip that holds a template definition at its root.
bool is_template_export(const fs::path& file, std::string_view name, std::string_view id) {
  struct stat st {};
  // lstat does not follow links, so a link is not taken for an export, whatever its name.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The name settles it without opening the file. Zips with other names have to be looked into.
  if (name == fmt::format("{}.zip", id) || name == fmt::format("{}.kivtemplate", id)) return true;
  if (!extension_is_zip(fs::path(std::string(name)))) return false;
  // O_NOFOLLOW keeps to the lstat result above should the file be swapped for a link in between. A
  // file that cannot be opened or read as a zip counts as no export and so stays in the archive.
  auto fd = orvane::platform::fs::open_file(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) return false;
  auto reader = orvane::platform::zip::ZipReader::open(std::move(fd));
  return reader && reader->find(TEMPLATE_FILE_NAME).has_value();
}

std::expected<fs::path, KivError> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(folder, ec));
  return folder;
}

}  // namespace

// UTC, as the trailing Z says. With a four-digit year the text has 20 characters, well within the
// buffer.
std::string template_timestamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::expected<TemplateDefinition, KivError> read_template_folder(const fs::path& folder) {
  auto bytes = read_definition_file(folder / TEMPLATE_FILE_NAME);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return read_template_definition(*bytes);
}

// A folder whose definition cannot be read is still listed, with its error in place of the
// definition, so one bad template does not hide the others. A missing templates folder gives an
// empty list.
std::vector<std::pair<fs::path, std::expected<TemplateDefinition, KivError>>> list_template_folders(
    const fs::path& templates_dir) {
  std::vector<std::pair<fs::path, std::expected<TemplateDefinition, KivError>>> out;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(templates_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_file_at(it->path() / TEMPLATE_FILE_NAME)) folders.push_back(it->path());
  }
  // Directory iteration has no defined order, so sorting keeps the listing stable.
  std::stable_sort(folders.begin(), folders.end());
  for (auto& f : folders) {
    // Read before the path is moved into the result.
    auto d = read_template_folder(f);
    out.emplace_back(std::move(f), std::move(d));
  }
  return out;
}

// The id becomes the folder name without a test here, so it must have passed is_reverse_dns_name.
// That naming is also how resolve_template_chain finds a template from a base name.
std::expected<fs::path, KivError> save_template_definition(const fs::path& templates_dir,
                                                           const TemplateDefinition& definition) {
  const fs::path folder = templates_dir / definition.id;
  if (auto r = write_file_atomic(folder / TEMPLATE_FILE_NAME, to_json_text(definition)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return folder;
}

std::expected<TemplateDefinition, KivError> template_from_project(
    std::string_view id, std::string_view base, const std::optional<UnityProject>& project) {
  TemplateDefinition d;
  d.id = std::string(id);
  d.base = std::string(base);
  d.updated_at = template_timestamp_now();
  if (!is_reverse_dns_name(d.id)) {
    return std::unexpected(
        KivError::Refused{fmt::format("`{}` is not a valid template id (reverse-DNS)", d.id)});
  }
  // Without a project the result is a bare recipe of id, base and time.
  if (!project) return d;
  auto manifest = load_project_manifest(*project);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Takes the versions as requested, not the locked ones, so the template keeps ranges.
  for (const auto& [name, request] : requested_dependencies(*manifest)) {
    d.kiv_dependencies.set(name, request.version);
  }
  d.repositories = manifest->repositories;
  auto editor = read_editor_version(*project);
  if (!editor) return std::unexpected(std::move(editor.error()));
  if (*editor) {
    // An editor at 6000.5.9f1 is recorded as "6000.5". A version that does not parse leaves
    // `unity` unset instead of failing.
    if (auto v = parse_unity_version((*editor)->version)) {
      d.unity = fmt::format("{}.{}", v->major, v->minor);
    }
  }
  return d;
}

// Works on the text of the entries alone; whether the files exist is left to the caller, as
// export_template shows. One bad entry refuses the whole definition.
std::expected<std::vector<fs::path>, KivError> resolve_unity_packages(
    const TemplateDefinition& definition, const fs::path& template_folder) {
  std::vector<fs::path> out;
  for (const auto& entry : definition.unity_packages) {
    fs::path path = template_folder;
    // The loop skips empty parts, so without this test "/x/a" would quietly turn into x/a inside
    // the template.
    bool leaves = entry.starts_with('/') || entry.starts_with('\\');
    std::size_t at = 0;
    while (!leaves && at <= entry.size()) {
      // Both slashes separate on every platform: "a\b/c" gives a, b and c below the template
      // folder.
      const auto end = entry.find_first_of("/\\", at);
      const std::string part =
          entry.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // Any ".." is refused, even in "a/../b", which would stay inside. The colon rules out drive
      // prefixes such as "C:".
      if (part == ".." || part.find(':') != std::string::npos) leaves = true;
      if (!part.empty()) path /= part;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (leaves) {
      return std::unexpected(KivError::Refused{fmt::format(
          "{}: unityPackages entry `{}` leaves the template folder", definition.id, entry)});
    }
    out.push_back(std::move(path));
  }
  return out;
}

std::expected<fs::path, KivError> export_template(const fs::path& template_folder,
                                                  const fs::path& output_folder) {
  auto definition = read_template_folder(template_folder);
  if (!definition) return std::unexpected(std::move(definition.error()));
  if (auto r = make_folder(output_folder); !r) return std::unexpected(std::move(r.error()));
  // With no files to carry, the definition travels alone, written anew from its parsed form.
  if (definition->unity_packages.empty()) {
    const fs::path out = output_folder / fmt::format("{}.kivtemplate", definition->id);
    if (auto r = write_file_atomic(out, to_json_text(*definition)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return out;
  }
  auto paths = resolve_unity_packages(*definition, template_folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // All files are checked before the zip is begun, so a missing one leaves no partial output.
  for (const auto& p : *paths) {
    if (!is_file_at(p)) {
      return std::unexpected(
          KivError::Refused{fmt::format("{}: {} is missing", definition->id, p.string())});
    }
  }
  const fs::path out = output_folder / fmt::format("{}.zip", definition->id);
  // The zip is written beside its final name and renamed. Neither the one being written nor any
  // earlier export is ever archived, even when an output folder lies inside the template:
  // otherwise each export would hold the one before and grow with every round.
  const fs::path temp =
      output_folder / fmt::format("{}{}.zip", PACK_TEMP_PREFIX, random_name_suffix());
  // Files the definition names must reach the archive even if they look like exports. Their paths
  // are taken relative to the template folder to compare with the entry names the filter gets.
  std::set<std::string, std::less<>> named;
  for (const auto& p : *paths)
    named.insert(excluded_entry_name(p.lexically_relative(template_folder)));
  // Returns true for entries to keep. The prefix test looks at the last part of the name, "b.zip"
  // for "a/b.zip", and comes first, so it outranks `named`.
  const EntryFilter filter = [&](std::string_view name) {
    const auto last =
        name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    if (last.starts_with(PACK_TEMP_PREFIX)) return false;
    return named.contains(name) ||
           !is_template_export(template_folder / std::string(name), last, definition->id);
  };
  std::error_code ec;
  if (auto r = write_package_zip(template_folder, temp, filter, std::nullopt); !r) {
    fs::remove(temp, ec);
    return std::unexpected(std::move(r.error()));
  }
  // Both names are in the same folder, so the rename replaces an earlier export in one step.
  fs::rename(temp, out, ec);
  if (ec) {
    // A second error code, so that the clean-up does not overwrite the rename's error before it is
    // reported.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(io_error(out, ec));
  }
  return out;
}

std::expected<TemplateDefinition, KivError> import_template(const fs::path& file,
                                                            const fs::path& templates_dir) {
  if (!extension_is_zip(file)) {
    auto bytes = read_definition_file(file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto d = read_template_definition(*bytes);
    if (!d) return std::unexpected(std::move(d.error()));
    // A bare definition brings no files along, so one that refers to some could not be used after
    // import.
    if (!d->unity_packages.empty()) {
      return std::unexpected(KivError::Refused{
          fmt::format("{} references files; import the exported zip instead", d->id)});
    }
    if (auto r = save_template_definition(templates_dir, *d); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return d;
  }
  auto entry = read_package_zip_entry(file, TEMPLATE_FILE_NAME);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The outer result reports a zip that could not be read, the inner one an entry that is not
  // there.
  if (!*entry) {
    return std::unexpected(KivError::Refused{
        fmt::format("{} has no {} at its root", file.string(), TEMPLATE_FILE_NAME)});
  }
  // Invalid UTF-8 is replaced rather than refused at this point. The definition passes its checks
  // before anything is written to the store.
  auto d = read_template_definition(text::to_utf8_lossy(**entry));
  if (!d) return std::unexpected(std::move(d.error()));
  const fs::path target = templates_dir / d->id;
  if (auto r = make_folder(templates_dir); !r) return std::unexpected(std::move(r.error()));
  // Unpacked inside the templates folder, so that the move to the target stays on one file system.
  auto temp = make_unique_folder(templates_dir, ".import-");
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (auto r = extract_package_zip(file, *temp); !r) {
    (void)remove_path_retrying(*temp);
    return std::unexpected(std::move(r.error()));
  }
  // The old template is moved aside, not removed, until the new one is in place.
  std::optional<fs::path> aside;
  struct stat st {};
  // lstat also sees a dangling link at the target, which then gets moved aside like a folder.
  if (::lstat(target.c_str(), &st) == 0) {
    aside = templates_dir / fmt::format(".replaced-{}", random_name_suffix());
    if (auto r = rename_retrying(target, *aside); !r) {
      (void)remove_path_retrying(*temp);
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = rename_retrying(*temp, target); !r) {
    // Puts the old template back, so a failed import leaves the store as it was if this rename
    // succeeds.
    if (aside) (void)rename_retrying(*aside, target);
    (void)remove_path_retrying(*temp);
    return std::unexpected(std::move(r.error()));
  }
  // The new template is already in place, so a failure to delete the old one does not fail the
  // import.
  if (aside) (void)remove_path_retrying(*aside);
  return d;
}

// Tries what exists on disk first: a zip or definition file, a template folder, then an id in the
// templates folder. What is left is read as a package, so a local file or folder wins over a
// package of the same name.
TemplateBase parse_template_source(std::string_view argument, const fs::path& templates_dir) {
  const fs::path path{std::string(argument)};
  if (is_file_at(path)) {
    if (extension_is_zip(path)) return Archive{path};
    if (path.extension() == ".kivtemplate") {
      // A bare file name has no parent path and stands for the current folder.
      return LocalTemplate{path.has_parent_path() ? path.parent_path() : fs::path(".")};
    }
  }
  if (is_file_at(path / TEMPLATE_FILE_NAME)) return LocalTemplate{path};
  // An empty argument would make this test look at the templates folder itself.
  if (!argument.empty() && is_file_at(templates_dir / path / TEMPLATE_FILE_NAME)) {
    return LocalTemplate{templates_dir / path};
  }
  const auto at = argument.find('@');
  if (at == std::string_view::npos) return Package{std::string(argument), std::nullopt};
  return Package{std::string(argument.substr(0, at)), std::string(argument.substr(at + 1))};
}

}  // namespace kiv
