/*
 * Points Unity projects' cache settings at an accelerator endpoint and later puts the former
 * settings back. The list `prefs.linked` is the shared state: an entry remembers the endpoint
 * written to a project and the settings that were there before. A sweep either links through
 * link_one or rebuilds that list while restoring, and unlink_project_settings does the restoring
 * for one project. Both compare the project's file with its entry first, so that settings changed
 * by someone else are not overwritten by a restore. The last two functions turn project state and
 * sweep results into JSON.
 */
#include "kiv-core/accelerator/project_linking.hpp"

#include "kiv-core/accelerator/editor_settings.hpp"
#include "kiv-core/accelerator/link_keys.hpp"
#include "platform/fs/file_lock.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

bool is_project_open_in_unity(const fs::path& project) {
  return orvane::platform::fs::is_file_locked(project / "Temp" / "UnityLockfile");
}

namespace {

std::string display(const fs::path& p) {
  return text::to_utf8_lossy(p.string());
}

// Gives an empty text for a path without a named component, such as "/", and build_project_view
// then shows the whole path instead.
std::string folder_name(const fs::path& p) {
  // "a/b/" has an empty filename; the last real component names the folder.
  fs::path trimmed = p;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  return display(trimmed.filename());
}

// A failed read, a project without a recorded version and a version that does not parse all end as
// none, so a caller cannot tell them apart.
std::optional<UnityVersion> project_unity_version(const UnityProject& project) {
  auto v = read_editor_version(project);
  if (!v || !*v) return std::nullopt;
  return parse_unity_version((*v)->version);
}

// Uses the error_code overload so that a path that cannot be examined counts as no folder instead
// of throwing in the middle of a sweep.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Whether the settings are still the ones the launcher wrote for the entry.
bool still_linked(const fs::path& project, const LinkedProject& entry) {
  // Settings that cannot be read, or are absent, count as not linked.
  auto settings = read_project_cache_settings(project);
  return settings && *settings && settings_point_at(**settings, entry.endpoint);
}

// Links one project and records the result in `prefs.linked` and `out`. A path that does not open
// as a Unity project is passed over without a report, while one open in Unity is listed as
// skipped. On an error neither the entry nor the list changes.
void link_one(AcceleratorPrefs& prefs, const std::string& path_text, const std::string& endpoint,
              AcceleratorLinkSweep& out) {
  const fs::path path(path_text);
  auto project = open_unity_project(path);
  if (!project) return;
  if (is_project_open_in_unity(path)) {
    out.skipped.push_back(path_text);
    return;
  }
  const std::string prefix = namespace_prefix_for(prefs.per_project_namespaces, folder_name(path),
                                                  project_unity_version(*project));
  // Read before the rewrite: are the settings there still the launcher's own?
  const auto* existing = find_linked_entry(prefs.linked, path);
  // Has to be settled before link_project_settings rewrites the file, since the old endpoint can
  // no longer be looked for there afterwards. Kept as a bool because `existing` points into the
  // list, which is changed further down.
  const bool launcher_values = existing != nullptr && still_linked(path, existing->second);
  auto outcome = link_project_settings(path, endpoint, prefix, prefs.import_result_caching);
  if (!outcome) {
    out.errors.emplace_back(path_text, outcome.error().message());
    return;
  }
  if (std::holds_alternative<SettingsUnchanged>(*outcome)) {
    // Nothing was replaced, so a new entry has no former settings to put back. An entry that
    // exists already stays as it is.
    if (existing == nullptr)
      prefs.linked.emplace_back(path_text, LinkedProject{endpoint, prefix, std::nullopt});
    return;
  }
  auto& changed = std::get<SettingsChanged>(*outcome);
  // The old entry is taken out before the new one is appended, so the project does not end up
  // listed twice.
  auto old = take_linked_entry(prefs.linked, path);
  // Say the user had A and the launcher linked B, with A as `previous`. On a move to C the file
  // still holds B, so A is carried over. Had the user changed B to D by hand, the settings just
  // replaced would be the ones kept.
  std::optional<PreviousSettings> previous = changed.previous;
  // The launcher's former link values are never what to restore: the user's own settings,
  // recorded when the project was first linked, stay.
  if (old && (launcher_values || !previous)) previous = old->second.previous;
  // The entry is written only after the file was changed, so a failed link leaves the earlier
  // record usable.
  prefs.linked.emplace_back(path_text, LinkedProject{endpoint, prefix, std::move(previous)});
  out.linked.push_back(path_text);
}

}  // namespace

AcceleratorLinkSweep sweep_project_links(AcceleratorPrefs& prefs,
                                         const std::vector<std::string>& projects,
                                         const std::optional<std::string>& endpoint,
                                         const std::optional<fs::path>& only) {
  AcceleratorLinkSweep out;
  // Without an endpoint, or with linking turned off, control falls through to the restoring half
  // below.
  if (endpoint && prefs.enabled) {
    for (const auto& path : projects) {
      if (only && !is_same_path(path, *only)) continue;
      link_one(prefs, path, *endpoint, out);
    }
    return out;
  }
  // Entries that must survive are moved here, and the list is replaced at the end. An entry that
  // is not moved is thereby dropped, which is how both restored projects and those pointed
  // elsewhere leave the list.
  LinkedMap kept;
  for (auto& [key, entry] : prefs.linked) {
    if (only && !is_same_path(key, *only)) {
      kept.emplace_back(std::move(key), std::move(entry));
      continue;
    }
    const fs::path path(key);
    // A missing folder may be a drive that is not mounted now: its entry waits for it.
    if (!is_dir(path) || is_project_open_in_unity(path)) {
      // The key is copied into the report before the next line moves it away.
      if (is_dir(path)) out.skipped.push_back(key);
      kept.emplace_back(std::move(key), std::move(entry));
      continue;
    }
    // When the settings no longer match the entry, the file is left alone and the entry is dropped
    // without being reported as unlinked.
    if (still_linked(path, entry)) {
      auto restored = restore_project_settings(path, entry.previous);
      if (!restored) {
        out.errors.emplace_back(key, restored.error().message());
        // Keeping the entry preserves the settings to put back, so a later sweep can try again.
        kept.emplace_back(std::move(key), std::move(entry));
        continue;
      }
      if (*restored) out.unlinked.push_back(key);
    }
  }
  prefs.linked = std::move(kept);
  return out;
}

std::expected<std::vector<std::string>, std::string> unlink_project_settings(
    AcceleratorPrefs& prefs, const fs::path& project) {
  // Checked before the entry is looked up, so an open project is refused even when it has no
  // entry.
  if (is_project_open_in_unity(project)) return std::unexpected(std::string(kOpenInUnityMessage));
  const auto* found = find_linked_entry(prefs.linked, project);
  if (found == nullptr) return std::vector<std::string>{};
  // Settings the user pointed elsewhere, or a folder that is gone, are not touched.
  if (!is_dir(project) || !still_linked(project, found->second)) {
    take_linked_entry(prefs.linked, project);
    return std::vector<std::string>{};
  }
  // `found` points into `prefs.linked`, so its `previous` is used here, before take_linked_entry
  // removes the entry. This order also keeps the entry when the restore fails.
  auto restored = restore_project_settings(project, found->second.previous);
  if (!restored) return std::unexpected(restored.error().message());
  take_linked_entry(prefs.linked, project);
  // The entry is gone in either case, but the path is reported only when the restore returned
  // true.
  if (!*restored) return std::vector<std::string>{};
  return std::vector<std::string>{display(project)};
}

json::Value build_project_view(const fs::path& project, const AcceleratorPrefs& prefs,
                               const std::optional<std::string>& endpoint) {
  const std::string name = folder_name(project);
  json::Value out = json::Value::object();
  out.set("path", display(project));
  out.set("name", name.empty() ? display(project) : name);
  // `managed` comes from the preferences and `linked` from the project's file, so they can differ:
  // a project set up by hand for this endpoint is linked but not managed.
  const bool managed = find_linked_entry(prefs.linked, project) != nullptr;
  json::Value unity_version;
  bool supported = false;
  bool linked = false;
  json::Value prefix;
  json::Value project_endpoint;
  json::Value import_caching;
  bool open = false;
  json::Value error;
  // The values above keep their defaults unless a step here fills them, so the row has the same
  // keys even for a project that fails to open.
  if (auto opened = open_unity_project(project); !opened) {
    error = json::Value(opened.error().message());
  } else {
    if (auto v = read_editor_version(*opened); v && *v) unity_version = json::Value((*v)->version);
    open = is_project_open_in_unity(project);
    auto settings = read_project_cache_settings(project);
    // A failed read sets `error`. A read that succeeds without finding settings sets nothing,
    // leaving `supported` false with no error.
    if (!settings) {
      error = json::Value(settings.error().message());
    } else if (*settings) {
      const auto& s = **settings;
      supported = true;
      linked = endpoint && settings_point_at(s, *endpoint);
      prefix = json::Value(s.namespace_prefix);
      if (!s.endpoint.empty()) project_endpoint = json::Value(s.endpoint);
      if (s.import_result_caching) import_caching = json::Value(*s.import_result_caching);
    }
  }
  out.set("unityVersion", std::move(unity_version));
  out.set("supported", supported);
  out.set("linked", linked);
  out.set("managed", managed);
  out.set("namespacePrefix", std::move(prefix));
  out.set("endpoint", std::move(project_endpoint));
  out.set("importResultCaching", std::move(import_caching));
  out.set("openInUnity", open);
  out.set("error", std::move(error));
  return out;
}

json::Value sweep_to_json(const AcceleratorLinkSweep& sweep) {
  json::Value out = json::Value::object();
  auto list = [](const std::vector<std::string>& items) {
    json::Value a = json::Value::array();
    for (const auto& s : items) a.push(s);
    return a;
  };
  out.set("linked", list(sweep.linked));
  out.set("unlinked", list(sweep.unlinked));
  out.set("skipped", list(sweep.skipped));
  json::Value errors = json::Value::array();
  // Each error becomes a two-element array, path first and message second.
  for (const auto& [path, message] : sweep.errors) {
    json::Value pair = json::Value::array();
    pair.push(path);
    pair.push(message);
    errors.push(std::move(pair));
  }
  out.set("errors", std::move(errors));
  return out;
}

}  // namespace kiv::accelerator
