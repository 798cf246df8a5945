/*
 * Brings the launcher's entries in Steam's and SteamVR's libraries in line with one switch.
 * register_steamvr_app handles Steam first, then locates SteamVR and goes to do_register or
 * unregister. Registering writes an image and a manifest under the data root and then lists the
 * manifest's path in SteamVR's appconfig.json; unregistering takes the path out and deletes both
 * files. appconfig.json is edited only while SteamVR is not running. Problems end up in the log,
 * and some also in the RegistrationReport that is passed along.
 */
#include "steamvr/steamvr_registration.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "launcher-core/settings/folders.hpp"
#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/json/key_order.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/art/steam_art.hpp"
#include "steamvr/file_bytes.hpp"
#include "steamvr/steam_restart.hpp"
#include "steamvr/steam_shortcut.hpp"
#include "steamvr/steamvr_location.hpp"

namespace orvane::steamvr {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::steamvr";

std::string shown(const fs::path& p) {
  return text::to_utf8_lossy(p.native());
}

// Lower case by the C library's Unicode tables, with '/' made '\'.
std::string path_key(std::string_view s) {
  // Created once and kept for the life of the process. Should the locale be unavailable, letters
  // keep their case, and path_key still treats slashes alike.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const std::string valid = text::to_utf8_lossy(s);
  std::string out;
  std::string_view rest = valid;
  while (!rest.empty()) {
    std::size_t n = 0;
    char32_t cp = text::decode_first(rest, n);
    rest.remove_prefix(n);
    // Both slashes become one form, so "/data/Pellix.vrmanifest" and "\data\pellix.vrmanifest"
    // both give the key "\data\pellix.vrmanifest". The key is for comparing only, as it no longer
    // names a file on a case-sensitive system.
    if (cp == U'/') cp = U'\\';
    if (utf8 != locale_t{}) cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
    text::append_utf8(out, cp);
  }
  return out;
}

// A missing or unreadable appconfig.json, or one without a "manifest_paths" array, counts as not
// registered. The error itself comes to light later, when update_appconfig_manifest_paths reads
// the file again.
bool is_registered(const SteamVrPaths& paths, const fs::path& manifest) {
  auto doc = read_steamvr_json(paths.config / "appconfig.json");
  if (!doc || !doc->is_object()) return false;
  const auto* list = doc->find("manifest_paths");
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& item : list->items()) {
    if (item.is_string() && names_app_manifest(item.as_string(), manifest)) return true;
  }
  return false;
}

// Writes the file unless it already holds exactly these bytes; whether it wrote.
std::expected<bool, std::string> place(const fs::path& path, std::string_view bytes) {
  // Equal bytes leave the file untouched, and the false tells do_register that SteamVR has nothing
  // new to pick up. A file that cannot be read counts as different and is written.
  if (auto current = read_file_bytes(path); current && *current == bytes) return false;
  if (auto written = write_file_in_place(path, bytes); !written)
    return std::unexpected(written.error());
  return true;
}

constexpr std::string_view kSteamVrRunning =
    "SteamVR is running: close SteamVR, then run --steamvr-unregister again";

void unregister(const SteamVrPaths& paths, const fs::path& manifest, RegistrationReport& report) {
  // The files are deleted even when nothing is listed, so a repeated run still clears what an
  // earlier one left behind.
  if (!is_registered(paths, manifest)) {
    report.done.push_back("SteamVR's library does not list Pellix.");
    return remove_steamvr_manifest(&report);
  }
  const bool running = is_steamvr_running(paths);
  // While SteamVR runs, appconfig.json is not edited here. The entry is reported as left, with
  // what the user has to do, and the manifest and image are deleted all the same.
  if (running) {
    auto removed = remove_app_manifest_live(steamvr_api_library(paths.runtime), manifest);
    log::warn(kLog, "steamvr: could not remove Pellix from the library",
              {{"error", removed ? std::string() : removed.error()}, {"running", running}});
    report.left.push_back("Pellix stays in SteamVR's library. " + std::string(kSteamVrRunning) +
                          ".");
    return remove_steamvr_manifest(&report);
  }
  if (auto updated = update_appconfig_manifest_paths(paths.config, manifest, false)) {
    log::info(kLog, "steamvr: removed Pellix from the library", {{"running", running}});
    report.done.push_back("Removed Pellix from SteamVR's library.");
  } else {
    log::warn(kLog, "steamvr: could not remove Pellix from the library",
              {{"error", updated.error()}, {"running", running}});
    report.left.push_back("Pellix stays in SteamVR's library: " + updated.error() + ".");
  }
  remove_steamvr_manifest(&report);
}

// The Steam part of a run, in words.
void report_steam(const SteamShortcutResult& steam, bool enabled, RegistrationReport& report) {
  using Kind = SteamShortcutResult::Kind;
  const std::string entries = "the launcher's entries in Steam's library";
  switch (steam.kind) {
    case Kind::no_steam:
      report.done.push_back("Steam is not installed; its library was not looked at.");
      break;
    case Kind::applied:
    // Both kinds give the same sentence because the report tells the state reached, not whether
    // this run had to write.
    case Kind::already_in_place:
      report.done.push_back(enabled ? std::string("Steam's library holds the launcher's entries.")
                                    : "Steam's library holds none of the launcher's entries.");
      break;
    case Kind::waits_for_steam:
      report.left.push_back(
          enabled ? "Steam is running: " + entries + " are added once it exits."
                  : "Steam is running: close Steam, then run --steamvr-unregister again.");
      break;
    case Kind::failed:
      for (const auto& f : steam.failures)
        report.left.push_back("Could not change Steam's library files: " + f + ".");
      break;
  }
}

// Works in the order folder, image, manifest, library entry, and stops at the first failure, so a
// new entry is not added for a manifest that could not be written.
void do_register(const SteamVrPaths& paths, const fs::path& manifest) {
  const bool registered = is_registered(paths, manifest);
  const bool running = is_steamvr_running(paths);
  std::error_code ec;
  fs::create_directories(manifest.parent_path(), ec);
  if (ec) {
    log::warn(kLog, "steamvr: could not write the app manifest",
              {{"error", platform::os_error_text(ec)}});
    return;
  }
  const fs::path image = steamvr_library_image_path();
  bool changed = false;
  // The image comes before the manifest that names it, so a failed image write leaves the manifest
  // as it was.
  for (auto [path, bytes] :
       {std::pair<fs::path, std::string>{image, std::string(art::library_image())},
        std::pair<fs::path, std::string>{manifest, steamvr_app_manifest(image)}}) {
    auto wrote = place(path, bytes);
    if (!wrote) {
      log::warn(kLog, "steamvr: could not write the app manifest", {{"error", wrote.error()}});
      return;
    }
    // True once either file was written; an unchanged manifest does not hide a new image.
    changed = changed || *wrote;
  }
  // An entry that is already listed needs no edit, since the path stays the same when the contents
  // change. Only new contents under a running SteamVR go on to the live call; registered with
  // changed files and SteamVR closed ends here.
  if (registered && !(changed && running)) {
    log::debug(kLog, "steamvr: already in the library");
    return;
  }
  if (running) {
    auto added = add_app_manifest_live(steamvr_api_library(paths.runtime), manifest);
    log::warn(kLog, "steamvr: could not add Pellix to the library",
              {{"error", added ? std::string() : added.error()}, {"running", running}});
    return;
  }
  if (auto updated = update_appconfig_manifest_paths(paths.config, manifest, true)) {
    log::info(kLog, "steamvr: added Pellix to the library", {{"running", running}});
  } else {
    log::warn(kLog, "steamvr: could not add Pellix to the library",
              {{"error", updated.error()}, {"running", running}});
  }
}

}  // namespace

fs::path steamvr_manifest_path() {
  return core::resolve_data_root() / "steamvr" / "pellix.vrmanifest";
}

fs::path steamvr_library_image_path() {
  return core::resolve_data_root() / "steamvr" / "pellix-library.png";
}

// Describes a single application that is started by URL, through the same kind of link the Steam
// entries carry. The keys are set in alphabetical order by hand, as no in_key_order call sorts
// them here; a new key has to go in at its place.
std::string steamvr_app_manifest(const fs::path& image_path) {
  auto en_us = json::Value::object();
  en_us.set("description", "Social VR, started through the Orvane Launcher.");
  en_us.set("name", config::kDefaultGameName);
  auto strings = json::Value::object();
  strings.set("en_us", std::move(en_us));
  auto app = json::Value::object();
  app.set("app_key", "com.orvane.pellix");
  app.set("image_path", shown(image_path));
  app.set("launch_type", "url");
  app.set("strings", std::move(strings));
  app.set("url", pellix_launch_link("vr"));
  auto applications = json::Value::array();
  applications.push(std::move(app));
  auto doc = json::Value::object();
  doc.set("applications", std::move(applications));
  doc.set("source", "builtin");
  return json::to_pretty(doc);
}

bool names_app_manifest(std::string_view entry, const fs::path& manifest) {
  return path_key(entry) == path_key(manifest.native());
}

RegistrationReport register_steamvr_app(bool enabled) {
  RegistrationReport report;
  // Steam's part comes before the search for SteamVR, so it is done and reported on a machine
  // without SteamVR too.
  report_steam(ensure_steam_shortcut(enabled), enabled, report);
  auto paths = locate_steamvr();
  if (!paths) {
    log::debug(kLog, "steamvr: not installed; nothing to register");
    report.done.push_back("SteamVR is not installed; its library was not looked at.");
    // Files from an earlier registration can outlast SteamVR itself, so switching off removes them
    // even when no installation is found.
    if (!enabled) remove_steamvr_manifest(&report);
    return report;
  }
  const fs::path manifest = steamvr_manifest_path();
  if (enabled) {
    do_register(*paths, manifest);
  } else {
    unregister(*paths, manifest, report);
  }
  return report;
}

std::expected<void, std::string> update_appconfig_manifest_paths(const fs::path& config_dir,
                                                                 const fs::path& manifest,
                                                                 bool add) {
  const fs::path file = config_dir / "appconfig.json";
  json::Value doc = json::Value::object();
  if (auto bytes = read_file_bytes(file)) {
    auto parsed = json::parse(text::skip_bom(*bytes), {.max_values = kMaxSteamVrJsonValues});
    // Told apart from a syntax error so that the message names the limit rather than calling the
    // file broken.
    if (!parsed && parsed.error().too_many_values) {
      log::warn(kLog, "steamvr: appconfig.json holds too many values; left alone",
                {{"path", shown(file)}, {"max_values", kMaxSteamVrJsonValues}});
      return std::unexpected(
          fmt::format("appconfig.json holds more than the {} values allowed; left alone",
                      kMaxSteamVrJsonValues));
    }
    if (!parsed) {
      log::warn(kLog, "steamvr: appconfig.json is not JSON; left alone", {{"path", shown(file)}});
      return std::unexpected("appconfig.json is not JSON this can read; left alone");
    }
    if (parsed->is_object()) doc = std::move(*parsed);
  } else if (bytes.error() != ENOENT) {
    // Reached for every read error except ENOENT. Going on with the empty document would replace
    // all of the user's SteamVR settings with a lone manifest list.
    const std::string error = read_error_text(bytes.error());
    log::warn(kLog, "steamvr: could not read appconfig.json; left alone",
              {{"error", error}, {"path", shown(file)}});
    return std::unexpected(error);
  }

  auto list = json::Value::array();
  if (const auto* old = doc.find("manifest_paths"); old != nullptr && old->is_array()) {
    for (const auto& item : old->items()) {
      // Every spelling of the manifest is dropped before the path is added again, so two entries
      // that differ only in slashes or case become one. Other entries, strings or not, are carried
      // over.
      if (!(item.is_string() && names_app_manifest(item.as_string(), manifest))) list.push(item);
    }
  }
  if (add) list.push(json::Value(shown(manifest)));
  auto updated = json::Value::object();
  bool placed = false;
  // The object is copied key by key with only the list swapped, so the other settings pass through
  // with their values unchanged.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.key(i) == "manifest_paths") {
      updated.set("manifest_paths", list);
      placed = true;
    } else {
      updated.set(doc.key(i), doc[i]);
    }
  }
  // Without an existing "manifest_paths" key the loop had nothing to swap. This also writes an
  // empty list when removing from a file that never had one.
  if (!placed) updated.set("manifest_paths", std::move(list));

  // A unique temporary file per write, flushed before the rename: two registrations at once
  // cannot interleave their bytes into one file.
  if (auto written = platform::fs::write_file_atomic(
          file, json::to_pretty(json::in_key_order(std::move(updated))));
      !written)
    return std::unexpected(written.error().cause);
  return {};
}

void remove_steamvr_manifest(RegistrationReport* report) {
  for (const fs::path& p : {steamvr_manifest_path(), steamvr_library_image_path()}) {
    std::error_code ec;
    // fs::remove answers false with a clear error code when the file does not exist, so both are
    // checked and a missing file is no failure.
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      const std::string error = platform::os_error_text(ec);
      log::warn(kLog, "steamvr: could not delete", {{"error", error}, {"path", shown(p)}});
      if (report != nullptr)
        report->left.push_back("Could not delete " + shown(p) + ": " + error + ".");
    }
  }
}

// Takes neither path into account and fails each time with kWindowsOnly, so do_register under a
// running SteamVR ends with a logged warning and no new library entry.
std::expected<void, std::string> add_app_manifest_live(const fs::path&, const fs::path&) {
  return std::unexpected(std::string(kWindowsOnly));
}

std::expected<void, std::string> remove_app_manifest_live(const fs::path&, const fs::path&) {
  return std::unexpected(std::string(kWindowsOnly));
}

}  // namespace orvane::steamvr
