/*
 * Reads the VPM manifest and moves its packages into the project manifest, leaving behind names
 * that begin with kKeptPrefix. Parsing keeps two maps for each section: typed records for the
 * migration to work with, and JSON values that to_json_text writes back for the entries that stay.
 * The migration edits both manifests in memory, saves the project manifest, and only then rewrites
 * or removes the VPM file.
 */
#include "kiv-core/project/vpm_manifest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/record_fields.hpp"
#include "kiv-core/project/manifest_records.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

// Compared as a plain prefix, closing dot included: com.vrchat.base stays in the VPM file, while
// com.vrchattools.base is moved.
constexpr std::string_view kKeptPrefix = "com.vrchat.";

// Holds only what a LockedPackage can take over. Anything else in the entry can be written back
// only from locked_values, and is left behind when the package moves.
std::expected<VpmLocked, json::JsonError> read_vpm_locked(const json::Value& v) {
  VpmLocked p;
  auto r = read_record(v, "struct VpmLocked",
                       {{"version", true,
                         [&](const json::Value& f) -> JsonStatus {
                           auto s = json::read_string(f);
                           if (!s) return std::unexpected(std::move(s.error()));
                           p.version = std::move(*s);
                           return {};
                         }},
                        {"dependencies", false, [&](const json::Value& f) -> JsonStatus {
                           auto m = read_string_entries(f);
                           if (!m) return std::unexpected(std::move(m.error()));
                           p.dependencies = std::move(*m);
                           return {};
                         }}});
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

// Reads a map of records, keeping each entry's own value beside it.
template <class V, class Read>
JsonStatus read_entries(const json::Value& v, Read read, OrderedMap<V>& typed,
                        OrderedMap<json::Value>& values) {
  // Checked before the loop, which relies on the value having keys. If an entry fails later, the
  // maps keep the earlier ones, which does no harm because parse_vpm_manifest then discards the
  // whole manifest.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = read(v[i]);
    if (!item) return std::unexpected(std::move(item.error()));
    // Both maps are set under the same key, so a repeated name replaces the record and its value
    // together and the two stay in step.
    typed.set(v.key(i), std::move(*item));
    values.set(v.key(i), fold_duplicates(v[i]));
  }
  return {};
}

// Keeps first-seen order. It is needed because a package that is both requested and locked comes
// up twice among the candidates.
void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

std::expected<VpmManifest, KivError> parse_vpm_manifest(std::string_view text) {
  auto fail = [](const json::JsonError& e) {
    return std::unexpected(KivError::Json{std::string(kVpmManifestFile), e.text()});
  };
  auto doc = parse_document(skip_bom(text));
  if (!doc) return fail(doc.error());
  VpmManifest m;
  auto r =
      read_record(*doc, "struct VpmManifest",
                  {{"dependencies", false,
                    [&](const json::Value& f) {
                      return read_entries<DependencyRequest>(f, read_dependency_request,
                                                             m.dependencies, m.dependency_values);
                    }},
                   {"locked", false,
                    [&](const json::Value& f) {
                      return read_entries<VpmLocked>(f, read_vpm_locked, m.locked, m.locked_values);
                    }}},
                  [&](const std::string& key, const json::Value& f) -> JsonStatus {
                    // Extra keys also matter to the migration: while one remains, the VPM file is
                    // not removed.
                    m.extra.set(key, fold_duplicates(f));
                    return {};
                  });
  if (!r) return fail(r.error());
  return m;
}

std::string to_json_text(const VpmManifest& m) {
  CompactWriter w;
  w.begin_object();
  w.key("dependencies");
  w.begin_object();
  for (const auto& [name, d] : m.dependencies) {
    w.key(name);
    // The stored value wins over the typed record. Changing a record in `dependencies` therefore
    // has no effect on the output unless its entry in `dependency_values` is erased or updated
    // too; the same holds for `locked` and `locked_values`.
    if (const json::Value* original = m.dependency_values.find(name)) {
      w.value(*original);
    } else {
      w.begin_object();
      w.key("version");
      w.string(d.version);
      w.end_object();
    }
  }
  w.end_object();
  // Written even when empty, unlike the lock in the project manifest.
  w.key("locked");
  w.begin_object();
  for (const auto& [name, p] : m.locked) {
    w.key(name);
    if (const json::Value* original = m.locked_values.find(name)) {
      w.value(*original);
    } else {
      w.begin_object();
      w.key("version");
      w.string(p.version);
      w.key("dependencies");
      write_string_entries(w, p.dependencies);
      w.end_object();
    }
  }
  w.end_object();
  for (const auto& [key, value] : m.extra) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
  return to_json_text(w);
}

std::expected<VpmMigration, KivError> migrate_vpm_manifest(const UnityProject& project) {
  // Passes a step that does nothing and succeeds, so the two file writes follow each other
  // directly.
  return detail::migrate_vpm_manifest(project, [] { return std::expected<void, KivError>(); });
}

namespace detail {

// `between` runs after the project manifest is saved and before the VPM file is touched; if it
// fails, the first change stays and the second is not made. Running the migration again is then
// enough to finish, because packages already in the project manifest are kept as they are and only
// their VPM entries go.
std::expected<VpmMigration, KivError> migrate_vpm_manifest(
    const UnityProject& project, const std::function<std::expected<void, KivError>()>& between) {
  const auto vpm_path = project.root / kVpmManifestFile;
  if (!is_file_at(vpm_path)) {
    return std::unexpected(KivError::Missing{
        fmt::format("{} has no {}; nothing to migrate", project.root.string(), kVpmManifestFile)});
  }
  auto text = read_text_file(vpm_path, kMaxDefinitionFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto vpm = parse_vpm_manifest(*text);
  if (!vpm) return std::unexpected(std::move(vpm.error()));
  // Both files are read and parsed before anything is written, so a malformed one stops the
  // migration with the disk unchanged.
  auto manifest = load_project_manifest(project);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // The names are copied into a list because the loop below erases from the very maps they come
  // from. A name in both maps is visited twice; the second visit finds nothing left to move.
  std::vector<std::string> candidates;
  for (const auto& [name, _] : vpm->dependencies) candidates.push_back(name);
  for (const auto& [name, _] : vpm->locked) candidates.push_back(name);

  VpmMigration result;
  for (const auto& name : candidates) {
    if (name.starts_with(kKeptPrefix)) {
      add_once(result.kept_in_vpm, name);
      continue;
    }
    if (const DependencyRequest* request = vpm->dependencies.find(name)) {
      // An existing request wins, and the VPM one is dropped. If the project asks for 2.x and the
      // VPM file for 1.x, the result is 2.x and the name still counts as moved.
      if (!manifest->dependencies.contains(name)) manifest->dependencies.set(name, *request);
      vpm->dependencies.erase(name);
      vpm->dependency_values.erase(name);
    }
    if (const VpmLocked* locked = vpm->locked.find(name)) {
      if (!manifest->locked.contains(name)) {
        // Copied before the erase below, since `locked` points into the map being changed. The
        // repository stays empty because VpmLocked supplies none.
        manifest->locked.set(name, LockedPackage{locked->version, locked->dependencies, {}});
      }
      vpm->locked.erase(name);
      vpm->locked_values.erase(name);
    }
    add_once(result.moved, name);
  }

  // The project manifest first: an interruption from here on leaves the packages listed in both
  // files (each replaced atomically), never in neither.
  if (auto saved = save_project_manifest(project, *manifest); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto ok = between(); !ok) return std::unexpected(std::move(ok.error()));

  // Packages that were kept, or any extra key, make this false. A file that held no packages or
  // extra keys to begin with is also empty, and is removed.
  const bool empty = vpm->dependencies.empty() && vpm->locked.empty() && vpm->extra.empty();
  if (empty) {
    // Nothing of the VPM file is left that anyone could still need.
    if (auto removed = force_remove_file(vpm_path); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    result.removed = true;
  } else if (!result.moved.empty()) {
    // Reached only if something moved, so a file in which every package is kept is left as it was,
    // formatting included.
    if (auto written = write_file_atomic(vpm_path, to_json_text(*vpm)); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return result;
}

}  // namespace detail

}  // namespace kiv
