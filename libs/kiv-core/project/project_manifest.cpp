/*
 * Converts the project manifest between its JSON text and typed requests and locks. Reading runs
 * through one reader per kind of record: each fills a local value from callbacks given to
 * read_record and returns it only on success, while a JsonError passes upwards until
 * parse_project_manifest attaches the file name. Writing is a single pass in a fixed key order,
 * with unrecognised top-level keys carried in `extra` and put last. Loading gives an empty
 * manifest for a missing file, so has_project_manifest is the way to tell that apart from a file
 * with nothing in it.
 */
#include "kiv-core/project/project_manifest.hpp"

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/record_fields.hpp"
#include "kiv-core/project/manifest_records.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

// There are three outcomes: null succeeds with an empty optional, a string succeeds with its text,
// and a failed string read is an error. A caller's `!s` therefore means an error, never a null.
std::expected<std::optional<std::string>, json::JsonError> read_nullable_string(
    const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = json::read_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

// ProjectMeta has room for these two keys only and there is no catch-all callback as in
// read_manifest, so another key inside "kiv" is not carried to the next save.
std::expected<ProjectMeta, json::JsonError> read_meta(const json::Value& v) {
  ProjectMeta meta;
  auto r = read_record(v, "struct ProjectMeta",
                       {{"spec", true,
                         [&](const json::Value& f) -> JsonStatus {
                           auto n = json::read_u32(f);
                           if (!n) return std::unexpected(std::move(n.error()));
                           // Stored as read; no spec number is refused here, and to_json_text
                           // writes the same number back.
                           meta.spec = *n;
                           return {};
                         }},
                        {"resolvedAgainst", false, [&](const json::Value& f) -> JsonStatus {
                           auto m = read_ordered_map<std::optional<std::string>>(
                               f, read_nullable_string);
                           if (!m) return std::unexpected(std::move(m.error()));
                           meta.resolved_against = std::move(*m);
                           return {};
                         }}});
  if (!r) return std::unexpected(std::move(r.error()));
  return meta;
}

// A null "repository" and an absent one both leave the field empty, so to_json_text leaves the key
// out in either case.
std::expected<LockedPackage, json::JsonError> read_locked(const json::Value& v) {
  LockedPackage p;
  auto r = read_record(v, "struct LockedPackage",
                       {{"version", true,
                         [&](const json::Value& f) -> JsonStatus {
                           auto s = json::read_string(f);
                           if (!s) return std::unexpected(std::move(s.error()));
                           p.version = std::move(*s);
                           return {};
                         }},
                        {"dependencies", false,
                         [&](const json::Value& f) -> JsonStatus {
                           auto m = read_string_entries(f);
                           if (!m) return std::unexpected(std::move(m.error()));
                           p.dependencies = std::move(*m);
                           return {};
                         }},
                        {"repository", false, [&](const json::Value& f) -> JsonStatus {
                           auto s = read_nullable_string(f);
                           if (!s) return std::unexpected(std::move(s.error()));
                           p.repository = std::move(*s);
                           return {};
                         }}});
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

// A field whose callback does not run keeps its default from the struct, such as spec 1 or an
// empty map. The callbacks write into `m` by reference, and `m` is dropped if any of them fails.
std::expected<ProjectManifest, json::JsonError> read_manifest(const json::Value& v) {
  ProjectManifest m;
  auto r = read_record(v, "struct ProjectManifest",
                       {{"kiv", false,
                         [&](const json::Value& f) -> JsonStatus {
                           auto meta = read_meta(f);
                           if (!meta) return std::unexpected(std::move(meta.error()));
                           m.meta = std::move(*meta);
                           return {};
                         }},
                        {"repositories", false,
                         [&](const json::Value& f) -> JsonStatus {
                           auto list = json::read_string_list(f);
                           if (!list) return std::unexpected(std::move(list.error()));
                           m.repositories = std::move(*list);
                           return {};
                         }},
                        {"dependencies", false,
                         [&](const json::Value& f) -> JsonStatus {
                           auto deps =
                               read_ordered_map<DependencyRequest>(f, read_dependency_request);
                           if (!deps) return std::unexpected(std::move(deps.error()));
                           m.dependencies = std::move(*deps);
                           return {};
                         }},
                        {"locked", false,
                         [&](const json::Value& f) -> JsonStatus {
                           auto locked = read_ordered_map<LockedPackage>(f, read_locked);
                           if (!locked) return std::unexpected(std::move(locked.error()));
                           m.locked = std::move(*locked);
                           return {};
                         }}},
                       [&](const std::string& key, const json::Value& f) -> JsonStatus {
                         // Keeps a key without a handler above, so that loading and saving does
                         // not lose data this code has no type for.
                         m.extra.set(key, fold_duplicates(f));
                         return {};
                       });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

}  // namespace

std::expected<ProjectManifest, KivError> parse_project_manifest(std::string_view text) {
  auto fail = [](const json::JsonError& e) {
    return std::unexpected(KivError::Json{std::string(kProjectManifestFile), e.text()});
  };
  // JSON text has no place for a byte order mark, so it is skipped before parsing.
  auto doc = parse_document(skip_bom(text));
  if (!doc) return fail(doc.error());
  auto m = read_manifest(*doc);
  if (!m) return fail(m.error());
  return std::move(*m);
}

std::expected<ProjectManifest, KivError> load_project_manifest(const UnityProject& project) {
  const auto path = project.root / kProjectManifestFile;
  // This test separates a missing file from an unreadable one: the first gives a default manifest,
  // while a file that is present but fails to read returns its error. Without it, a project that
  // has no manifest yet could not be loaded.
  if (!is_file_at(path)) return ProjectManifest{};
  auto text = read_text_file(path, kMaxDefinitionFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_project_manifest(*text);
}

// Empty "resolvedAgainst" and "locked" maps are left out, while "repositories" and "dependencies"
// are written even when empty. A default manifest thus holds
// {"kiv":{"spec":1},"repositories":[],"dependencies":{}} before to_json_text(w) lays it out. The
// key order is fixed by the code, whatever order the file had.
std::string to_json_text(const ProjectManifest& m) {
  CompactWriter w;
  w.begin_object();
  w.key("kiv");
  w.begin_object();
  w.key("spec");
  w.unsigned_number(m.meta.spec);
  if (!m.meta.resolved_against.empty()) {
    w.key("resolvedAgainst");
    w.begin_object();
    for (const auto& [k, v] : m.meta.resolved_against) {
      w.key(k);
      // An entry without a value is written as null instead of being dropped, so its key survives
      // the trip back through read_nullable_string.
      if (v) {
        w.string(*v);
      } else {
        w.null();
      }
    }
    w.end_object();
  }
  w.end_object();
  w.key("repositories");
  w.begin_array();
  for (const auto& r : m.repositories) w.string(r);
  w.end_array();
  w.key("dependencies");
  write_dependency_requests(w, m.dependencies);
  // Leaving out an empty lock loses nothing, since a manifest read without the key has an empty
  // map as well.
  if (!m.locked.empty()) {
    w.key("locked");
    w.begin_object();
    for (const auto& [name, p] : m.locked) {
      w.key(name);
      w.begin_object();
      w.key("version");
      w.string(p.version);
      w.key("dependencies");
      write_string_entries(w, p.dependencies);
      // The package's own dependencies are written even when empty, but the repository appears
      // only when one is known.
      if (p.repository) {
        w.key("repository");
        w.string(*p.repository);
      }
      w.end_object();
    }
    w.end_object();
  }
  // `extra` must not hold a name written above, or that key could appear twice in the object.
  for (const auto& [key, value] : m.extra) {
    w.key(key);
    w.sorted_value(value);
  }
  w.end_object();
  return to_json_text(w);
}

// The text comes from `manifest` alone and is not merged with the file on disk. To change one
// entry, load the manifest, edit it and save the whole; saving a fresh ProjectManifest would
// discard the existing requests and lock.
std::expected<void, KivError> save_project_manifest(const UnityProject& project,
                                                    const ProjectManifest& manifest) {
  return write_file_atomic(project.root / kProjectManifestFile, to_json_text(manifest));
}

// Looks only for the file and does not parse it, so a malformed manifest still counts as present.
bool has_project_manifest(const UnityProject& project) {
  return is_file_at(project.root / kProjectManifestFile);
}

bool has_vpm_manifest(const UnityProject& project) {
  return is_file_at(project.root / kVpmManifestFile);
}

OrderedMap<DependencyRequest> requested_dependencies(const ProjectManifest& manifest) {
  return manifest.dependencies;
}

}  // namespace kiv
