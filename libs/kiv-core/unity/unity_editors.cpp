/*
 * Finds the installed Unity editors and tells which build-target modules each one has. Candidates
 * come from Unity Hub's own JSON files and from folder scans; they all pass through
 * editor_from_path, which settles the version and drops repeats, and the list is then sorted
 * newest first. For a single editor, describe_editor derives the install root from the
 * executable's path and checks the modules on disk, or in modules.json when no playback engine
 * folder exists. Nothing is cached, so each call reads the disk again.
 */
#include "kiv-core/unity/unity_editors.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;

namespace {

// An empty variable counts as unset, so an empty XDG_CONFIG_HOME falls back to HOME.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A file of Unity Hub or of an editor's folder; none when it cannot be read or is too large.
std::optional<std::string> read_whole(const fs::path& file) {
  auto text = orvane::platform::fs::read_bounded(file, kMaxDefinitionFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Newest first: major, minor, patch, letter rank, build; a text without a release counts as
// release 0 with rank 0, one that does not parse as all zero.
struct SortKey {
  std::uint32_t major = 0, minor = 0, patch = 0;
  int rank = 0;
  std::uint32_t build = 0;
  // The defaulted comparison goes through the fields in the order they are declared, so moving a
  // field changes how editors are sorted.
  auto operator<=>(const SortKey&) const = default;
};
SortKey sort_key(std::string_view version) {
  SortKey key;
  if (auto v = parse_unity_version(version)) {
    key.major = v->major;
    key.minor = v->minor;
    if (v->release) {
      key.patch = v->release->patch;
      key.rank = release_letter_rank(v->release->letter);
      key.build = v->release->build;
    }
  }
  return key;
}

// With a known version, at most one path of the array is added, the first that exists, because
// editor_from_path refuses a second editor of that version. Without one, each path gets its
// version from its own folder name.
void add_locations(std::vector<UnityEditor>& editors, const std::optional<std::string>& version,
                   const json::Value* location) {
  if (location == nullptr || !location->is_array()) return;
  for (const auto& item : location->items()) {
    if (item.is_string()) editor_from_path(editors, version, item.as_string());
  }
}

// Sorting makes the result independent of the order of keys in the file. That order matters
// because the first editor of a version wins.
std::vector<std::string> sorted_keys(const json::Value& object) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < object.size(); ++i) keys.push_back(object.key(i));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// `name` is the module id up to the dash, `support` the engine folder in lower case, and `prefix`
// how the names of its variation folders begin.
struct Platform {
  std::string_view name, support, prefix;
};
// Every name begins with the empty mac prefix, so there only the ending of the folder name
// decides.
constexpr Platform kPlatforms[] = {
    {"windows", "windowsstandalonesupport", "win64_"},
    {"linux", "linuxstandalonesupport", "linux64_"},
    {"mac", "macstandalonesupport", ""},
};

}  // namespace

json::Value to_json(const UnityEditorInfo& info) {
  json::Value out = json::Value::object();
  out.set("version", info.version);
  out.set("path", info.path);
  json::Value modules = json::Value::array();
  for (const auto& m : info.modules) modules.push(m);
  out.set("modules", std::move(modules));
  return out;
}

std::optional<fs::path> unity_hub_config_dir() {
  if (auto xdg = env("XDG_CONFIG_HOME")) return fs::path(*xdg) / "UnityHub";
  if (auto home = env("HOME")) return fs::path(*home) / ".config" / "UnityHub";
  return std::nullopt;
}

std::vector<fs::path> default_editor_folders() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  return {fs::path(home) / "Unity" / "Hub" / "Editor"};
}

std::vector<UnityEditor> list_unity_editors() {
  return collect_unity_editors(unity_hub_config_dir(), default_editor_folders());
}

// Gives any valid JSON value, so callers check for themselves that it is an object, array or
// string.
std::optional<json::Value> read_json_file(const fs::path& folder, std::string_view name) {
  auto text = read_whole(folder / name);
  if (!text) return std::nullopt;
  auto value = json::parse(*text, {.max_values = kMaxDefinitionValues});
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The root is the folder that holds the whole install: "/opt/6000.5.9f1/Editor/Unity" gives
// "/opt/6000.5.9f1", and "/apps/6000.5.9f1/Unity.app" gives "/apps/6000.5.9f1".
std::optional<fs::path> editor_root(const UnityEditor& editor) {
  const fs::path& p = editor.path;
  if (p.extension() == ".app") {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    return p.parent_path();
  }
  const fs::path parent = p.parent_path();
  // The parent of "/" is "/" itself, so the comparison stops "/Unity" from yielding a root. A
  // relative "Editor/Unity" has no folder above "Editor" and gives none as well.
  if (parent.empty() || !parent.has_parent_path() || parent.parent_path() == parent)
    return std::nullopt;
  return parent.parent_path();
}

void editor_from_path(std::vector<UnityEditor>& editors, std::optional<std::string> version,
                      const fs::path& path) {
  if (!version) {
    // The version can stay empty here because editor_root looks only at the path.
    auto root = editor_root(UnityEditor{"", path});
    if (!root) return;
    const std::string folder = root->filename().string();
    if (!orvane::platform::text::is_valid_utf8(folder)) return;
    auto parsed = parse_unity_version(folder);
    // The folder name must carry a release part, as "6000.5.9f1" does, so a folder named "6000.5"
    // is passed over.
    if (!parsed || !parsed->release) return;
    version = folder;
  }
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return;
  for (const auto& e : editors) {
    // Versions are compared as exact text, which keeps one entry per version and makes the order
    // of calls decide which path stays.
    if (e.version == *version) return;
  }
  editors.push_back({std::move(*version), path});
}

// The order of the sources is their precedence: editors-v2.json, editors.json, the binary
// metadata, the secondary install folder, then the given folders. Moving a block changes which
// path is kept for a version that several sources name.
std::vector<UnityEditor> collect_unity_editors(const std::optional<fs::path>& hub,
                                               std::vector<fs::path> folders) {
  std::vector<UnityEditor> editors;
  if (hub) {
    if (auto v2 = read_json_file(*hub, "editors-v2.json"); v2 && v2->is_object()) {
      if (const json::Value* data = v2->find("data"); data && data->is_array()) {
        for (const auto& item : data->items()) {
          if (!item.is_object()) continue;
          std::optional<std::string> version;
          if (const json::Value* v = item.find("version"); v && v->is_string())
            version = v->as_string();
          add_locations(editors, version, item.find("location"));
        }
      }
    }
    if (auto v1 = read_json_file(*hub, "editors.json"); v1 && v1->is_object()) {
      // Here the key is the version and the entry holds the paths.
      for (const auto& key : sorted_keys(*v1)) {
        const json::Value* entry = v1->find(key);
        if (entry && entry->is_object()) add_locations(editors, key, entry->find("location"));
      }
    }
    if (auto meta = read_json_file(*hub, "installedEditorBinaryMetadata.json");
        meta && meta->is_object()) {
      // In this file the keys themselves are the executable paths, so the version has to come from
      // the folder name.
      for (const auto& key : sorted_keys(*meta)) editor_from_path(editors, std::nullopt, key);
    }
    if (auto secondary = read_json_file(*hub, "secondaryInstallPath.json");
        secondary && secondary->is_string() && !secondary->as_string().empty()) {
      // Put in front so that an editor in the secondary folder wins over one of the same version
      // in the given folders.
      folders.insert(folders.begin(), fs::path(secondary->as_string()));
    }
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Every entry is tried; editor_from_path drops those without a version for a name or without
      // this executable.
      editor_from_path(editors, std::nullopt, it->path() / "Editor" / "Unity");
    }
  }
  // A stable sort keeps the order of the sources among equal keys, such as two version texts that
  // do not parse and so both sort last.
  std::stable_sort(editors.begin(), editors.end(), [](const UnityEditor& a, const UnityEditor& b) {
    return sort_key(a.version) > sort_key(b.version);
  });
  return editors;
}

std::optional<UnityEditor> find_editor_by_version(const std::vector<UnityEditor>& editors,
                                                  std::string_view version) {
  for (const auto& e : editors) {
    if (e.version == version) return e;
  }
  return std::nullopt;
}

// Only ASCII letters are compared without case. The name is made valid UTF-8 just for the
// comparison; the path returned is the one on disk.
std::optional<fs::path> find_child_ignore_case(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string entry = orvane::platform::text::to_utf8_lossy(it->path().filename().string());
    if (orvane::platform::text::iequals_ascii(entry, name)) return it->path();
  }
  return std::nullopt;
}

// Splits an id such as "linux-il2cpp" into platform and backend, then looks under
// linuxstandalonesupport/variations for a folder whose name starts with "linux64_" and ends with
// "_il2cpp". Ids of another form are looked up in module_ids instead.
bool module_installed(const std::vector<fs::path>& engine_folders,
                      const std::vector<std::string>& module_ids, std::string_view module) {
  const auto dash = module.find('-');
  const Platform* platform = nullptr;
  std::string_view backend;
  if (dash != std::string_view::npos) {
    const std::string_view name = module.substr(0, dash);
    backend = module.substr(dash + 1);
    for (const auto& p : kPlatforms) {
      if (p.name == name) platform = &p;
    }
    if (backend != "mono" && backend != "il2cpp") platform = nullptr;
  }
  // Once an engine folder exists, the disk alone decides for a known platform and backend;
  // module_ids is not consulted even when nothing matches.
  if (platform != nullptr && !engine_folders.empty()) {
    const std::string suffix = "_" + std::string(backend);
    for (const auto& engines : engine_folders) {
      auto support = find_child_ignore_case(engines, platform->support);
      if (!support) continue;
      auto variations = find_child_ignore_case(*support, "variations");
      if (!variations) continue;
      std::error_code ec;
      fs::directory_iterator it(*variations, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_directory(ec)) continue;
        const std::string name = orvane::platform::text::ascii_lower(
            orvane::platform::text::to_utf8_lossy(it->path().filename().string()));
        if (name.starts_with(platform->prefix) && name.ends_with(suffix)) return true;
      }
    }
    return false;
  }
  return std::find(module_ids.begin(), module_ids.end(), module) != module_ids.end();
}

std::vector<std::string> read_editor_modules(const fs::path& root,
                                             const std::vector<std::string>& candidates) {
  std::vector<fs::path> engines;
  // The possible places of the engines under the root; all that exist are searched.
  for (const fs::path& p : {root / "Editor" / "Data" / "PlaybackEngines", root / "PlaybackEngines",
                            root / "Unity.app" / "Contents" / "PlaybackEngines"}) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) engines.push_back(p);
  }
  std::vector<std::string> ids;
  if (auto text = read_whole(root / "modules.json")) {
    // `body` is a view into `text`, so `text` has to outlive the parsing.
    const std::string_view body = skip_bom(*text);
    if (auto list = json::parse(body, {.max_values = kMaxDefinitionValues});
        list && list->is_array()) {
      for (const auto& item : list->items()) {
        if (!item.is_object()) continue;
        const json::Value* selected = item.find("selected");
        const json::Value* id = item.find("id");
        // An entry without a boolean "selected" counts as not installed.
        if (selected && selected->is_bool() && selected->as_bool() && id && id->is_string())
          ids.push_back(id->as_string());
      }
    }
  }
  std::vector<std::string> out;
  // The result follows the order of the candidates, not that of the disk or the file.
  for (const auto& c : candidates) {
    if (module_installed(engines, ids, c)) out.push_back(c);
  }
  return out;
}

UnityEditorInfo describe_editor(const UnityEditor& editor) {
  UnityEditorInfo info;
  info.version = editor.version;
  // Bytes that are not valid UTF-8 are altered here, so this text is for display and may not open
  // the file.
  info.path = orvane::platform::text::to_utf8_lossy(editor.path.string());
  // Without a root the module list stays empty and the editor is still described.
  if (auto root = editor_root(editor)) {
    info.modules = read_editor_modules(
        *root, std::vector<std::string>(BUILD_TARGET_MODULES.begin(), BUILD_TARGET_MODULES.end()));
  }
  return info;
}

std::string format_hub_install_link(std::string_view version, std::string_view revision) {
  return fmt::format("unityhub://{}/{}", version, revision);
}

}  // namespace kiv
