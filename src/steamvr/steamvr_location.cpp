/*
 * Finds SteamVR from the openvrpaths.vrpath registry in the user's data folder and tells whether
 * its server is running. locate_steamvr reads the registry's "runtime" list and then its "config"
 * list through read_openvr_paths, which uses read_steamvr_json for the parsing. Each step answers
 * with an empty optional on failure, so a caller sees a missing registry and an unusable one
 * alike.
 */
#include "steamvr/steamvr_location.hpp"

#include <cstdlib>

#include "game/process_scan.hpp"
#include "launcher-core/settings/folders.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/file_bytes.hpp"

namespace orvane::steamvr {

namespace fs = std::filesystem;

fs::path steamvr_api_library(const fs::path& runtime) {
  return runtime / kSteamVrApiLibrary;
}

std::optional<fs::path> openvr_paths_file() {
  fs::path data;
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls through to
  // ~/.local/share, so the result never depends on the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
    data = x;
  } else if (auto home = core::home_dir()) {
    data = *home / ".local/share";
  } else {
    return std::nullopt;
  }
  return data / "openvr" / "openvrpaths.vrpath";
}

std::optional<platform::json::Value> read_steamvr_json(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto value = platform::json::parse(platform::text::skip_bom(*bytes),
                                     {.max_values = kMaxSteamVrJsonValues});
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::vector<fs::path>> read_openvr_paths(std::string_view key) {
  auto file = openvr_paths_file();
  if (!file) return std::nullopt;
  auto doc = read_steamvr_json(*file);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* list = doc->find(key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& item : list->items()) {
    // Elements of another type are skipped, so the list can come back empty though the key holds
    // an array.
    if (item.is_string()) out.emplace_back(item.as_string());
  }
  return out;
}

std::optional<SteamVrPaths> locate_steamvr() {
  auto runtimes = read_openvr_paths("runtime");
  if (!runtimes) return std::nullopt;
  std::optional<fs::path> runtime;
  for (const auto& r : *runtimes) {
    std::error_code ec;
    // With the error_code overload a folder that cannot be looked at counts as lacking the
    // library, and the search goes on to the next one.
    if (fs::is_regular_file(steamvr_api_library(r), ec)) {
      runtime = r;
      break;
    }
  }
  if (!runtime) return std::nullopt;
  auto configs = read_openvr_paths("config");
  if (!configs || configs->empty()) return std::nullopt;
  return SteamVrPaths{*runtime, configs->front()};
}

bool is_steamvr_running(const SteamVrPaths& paths) {
  for (const auto& p : game::find_processes_in_dir(paths.runtime / "bin")) {
    if (platform::text::iequals_ascii(p.name, "vrserver.exe")) return true;
  }
  return false;
}

}  // namespace orvane::steamvr
