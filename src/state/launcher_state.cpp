/*
 * Carries the registry of installed apps and the list of unfinished folder work between memory and
 * state.json. Reading starts in read_launcher_state and goes through launcher_state_from_json to
 * the small readers, which hand errors back as values. When there is no file, the registry comes
 * from settings.json instead and is marked unsaved. Saving turns the whole state into JSON first
 * and then replaces the file with an atomic write.
 */
#include "state/launcher_state.hpp"

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/json_file.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/time/rfc3339.hpp"

namespace orvane::state {

namespace json = platform::json;
namespace log = platform::log;
using json::JsonError;
using json::RecordReader;
using json::Value;

namespace {

constexpr std::string_view kLog = "orvane::state";

std::expected<platform::time::UtcTime, JsonError> read_time(const Value& v) {
  if (!v.is_string())
    return std::unexpected(json::invalid_type(v, "an RFC 3339 formatted date and time string"));
  auto t = platform::time::parse_rfc3339(v.as_string());
  if (!t) return std::unexpected(json::error_at(v, t.error()));
  return *t;
}

std::expected<std::map<std::string, InstalledApp>, JsonError> read_apps(const Value& v) {
  return json::read_map_of(v, installed_app_from_json);
}

// The registry that launchers before state.json kept under "installed_apps" in settings.json;
// all or nothing.
std::map<std::string, InstalledApp> legacy_registry() {
  auto doc = core::read_json_document(core::resolve_settings_path());
  // A failed read, an absent document and one that is not an object all give an empty registry,
  // without a log line.
  if (!doc || !*doc || !(*doc)->is_object()) return {};
  const Value* apps = (*doc)->find("installed_apps");
  if (apps == nullptr) return {};
  auto read = read_apps(*apps);
  // One bad entry drops the whole old registry: of three apps with one lacking install_dir, none
  // is taken over, not two.
  return read ? std::move(*read) : std::map<std::string, InstalledApp>{};
}

using platform::fs::WorkUnderWay;

// Maps the old words to the shared stages: during "copying" the registry still names the old
// folder, during "removing" it already names the new one. Other input splits into two errors: 7 is
// a wrong type, "paused" an unknown variant.
std::expected<WorkUnderWay::Stage, JsonError> read_legacy_stage(const Value& v) {
  if (v.is_string() && v.as_string() == "copying") return WorkUnderWay::Stage::begun;
  if (v.is_string() && v.as_string() == "removing") return WorkUnderWay::Stage::placed;
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  return std::unexpected(json::unknown_variant(v, v.as_string(), {"copying", "removing"}));
}

// A move as launchers before the shared record kept it: {"app_id", "from", "to", "stage"}.
std::expected<WorkUnderWay, JsonError> read_legacy_move(const Value& v) {
  // The old form has no list of made paths, so that member keeps its default.
  WorkUnderWay m;
  m.operation = WorkUnderWay::Operation::move;
  RecordReader r(v, "struct RelocationUnderWay");
  r.required("app_id", m.subject);
  r.required("from", m.from);
  r.required("to", m.to);
  r.required("stage", m.stage, read_legacy_stage);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return m;
}

std::expected<std::vector<WorkUnderWay>, JsonError> read_legacy_moves(const Value& v) {
  return json::read_list_of(v, read_legacy_move);
}

std::expected<std::vector<WorkUnderWay>, JsonError> read_under_way(const Value& v) {
  return json::read_list_of(v, platform::fs::work_from_json);
}

}  // namespace

std::expected<InstalledApp, JsonError> installed_app_from_json(const Value& v) {
  InstalledApp a;
  RecordReader r(v, "struct InstalledApp", 5, RecordReader::Positional::exact);
  r.required("display_name", a.display_name);
  r.required("install_dir", a.install_dir);
  r.field("installed_version", a.installed_version);
  r.required("installed_at", a.installed_at, read_time);
  r.required("last_updated_at", a.last_updated_at, read_time);
  // The reads above are not tested one by one; finish is where their errors come out, so the
  // record must not be used before it.
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return a;
}

std::expected<LauncherState, JsonError> launcher_state_from_json(const Value& v) {
  LauncherState s;
  RecordReader r(v, "struct LauncherState", 2, RecordReader::Positional::trailing_defaults);
  r.field("schema_version", s.schema_version);
  r.field("installed_apps", s.installed_apps, read_apps);
  std::vector<WorkUnderWay> legacy;
  // The reader is set up for two positional fields, both read above. The two lists below are
  // looked up by name, so an array is not asked for them.
  if (!v.is_array()) {
    r.field("underWay", s.under_way, read_under_way);
    r.field("relocations", legacy, read_legacy_moves);
  }
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  // Old moves go behind the current work: one entry under "underWay" and two under "relocations"
  // give three. Since saving writes only "underWay", the next save brings the old moves into the
  // new form.
  s.under_way.insert(s.under_way.end(), std::make_move_iterator(legacy.begin()),
                     std::make_move_iterator(legacy.end()));
  return s;
}

std::expected<Value, std::string> launcher_state_to_json(const LauncherState& s) {
  Value apps = Value::object();
  for (const auto& [id, a] : s.installed_apps) {
    auto dir = core::path_text(a.install_dir);
    // One folder that has no text form fails the whole conversion, so that no registry with an app
    // left out is saved.
    if (!dir) return std::unexpected(dir.error());
    Value entry = Value::object();
    entry.set("display_name", a.display_name);
    entry.set("install_dir", std::move(*dir));
    // The key is written even without a version, as null.
    entry.set("installed_version",
              a.installed_version ? Value(*a.installed_version) : Value(nullptr));
    entry.set("installed_at", platform::time::format_rfc3339_z(a.installed_at));
    entry.set("last_updated_at", platform::time::format_rfc3339_z(a.last_updated_at));
    apps.set(id, std::move(entry));
  }
  Value out = Value::object();
  out.set("schema_version", s.schema_version);
  out.set("installed_apps", std::move(apps));
  if (!s.under_way.empty()) {
    Value work = Value::array();
    for (const auto& w : s.under_way) {
      // Every folder named is written as text the next start reads back as that folder.
      for (const auto& p : {std::filesystem::path(w.from), std::filesystem::path(w.to)}) {
        // Only the check matters here and the text is dropped. It comes before work_to_json, whose
        // result is pushed without an error test.
        if (auto text = core::path_text(p); !text) return std::unexpected(text.error());
      }
      for (const auto& m : w.made) {
        if (auto text = core::path_text(m.path); !text) return std::unexpected(text.error());
      }
      work.push(platform::fs::work_to_json(w));
    }
    out.set("underWay", std::move(work));
  }
  return out;
}

std::filesystem::path state_path() {
  return core::resolve_library_dir() / "state.json";
}

LauncherState load_launcher_state() {
  StoredLauncherState stored = read_launcher_state();
  if (stored.unsaved) save_initial_launcher_state(stored.state);
  // The move is spelled out because a member of a local is not moved from implicitly on return.
  return std::move(stored.state);
}

void save_initial_launcher_state(const LauncherState& state) {
  if (auto saved = save_launcher_state(state); !saved) {
    log::warn(kLog, "could not write initial state.json - using in-memory state only",
              {{"e", saved.error().chain()}});
  }
}

StoredLauncherState read_launcher_state() {
  const auto path = state_path();
  auto read = core::read_json_file(path, launcher_state_from_json);
  // The outer result tells whether reading failed, the inner one whether there was a file. From
  // here on, either there is an error or the file is missing.
  if (read && *read) return {std::move(**read), false};
  if (!read) {
    const std::string e = read.error().chain();
    // Done before returning, so that a later save of the empty state does not write over the only
    // copy of the unreadable file.
    auto aside = core::keep_aside(path);
    if (aside) {
      log::warn(
          kLog,
          "state.json could not be parsed - falling back to empty state (existing file kept aside)",
          {{"e", e}, {"path", path.string()}, {"kept_as", aside->string()}});
    } else {
      log::warn(kLog, "state.json could not be parsed - falling back to empty state",
                {{"e", e}, {"path", path.string()}, {"keep_aside_error", aside.error().chain()}});
    }
    // Not marked unsaved, so load_launcher_state writes nothing over a file that could not be set
    // aside. The registry in settings.json is not consulted either: it may be older than what the
    // bad file held.
    return {LauncherState{}, false};
  }
  LauncherState state;
  state.installed_apps = legacy_registry();
  if (!state.installed_apps.empty()) {
    log::info(kLog, "migrated installed-apps registry from settings.json into state.json",
              {{"count", state.installed_apps.size()}});
  }
  // Unsaved even when no app was found: once state.json exists, settings.json is no longer asked,
  // and apps removed later do not come back from it.
  return {std::move(state), true};
}

std::expected<void, platform::ContextError> save_launcher_state(const LauncherState& state) {
  return core::write_json_atomic(state_path(), launcher_state_to_json(state));
}

}  // namespace orvane::state
