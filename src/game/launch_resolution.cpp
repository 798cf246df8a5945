/*
 * Works out what a game launch runs: it loads the profiles of an install, picks one and applies
 * the stored options and the caller's request. load_launch_config reads the install state and
 * hands it to launch_config_of, which yields the list in the form resolve_launch takes, next to
 * the variables from launch_vars_for. Arguments, environment and working folder have their
 * variables expanded, whereas the request's extra arguments are added last, as given. The path
 * helpers at the end place a relative path under a base folder.
 */
#include "game/launch_resolution.hpp"


#include "platform/fs/bounded_read.hpp"
#include "platform/json/parse.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/state/install_state.hpp"

namespace orvane::game {

namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::game";

// An item whose expansion gives no value is dropped, so the result can be shorter than the input
// and later arguments move up.
std::vector<std::string> expand_all(const std::vector<std::string>& items,
                                    const quarn::LaunchVars& vars) {
  std::vector<std::string> out;
  for (const auto& a : items) {
    if (auto e = quarn::expand_launch_vars(a, vars)) out.push_back(std::move(*e));
  }
  return out;
}

std::map<std::string, std::string> expand_env(const std::map<std::string, std::string>& env,
                                              const quarn::LaunchVars& vars) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : env) {
    // Only the value is expanded, not the name; an entry whose value cannot be expanded is left
    // out instead of being passed on raw.
    if (auto e = quarn::expand_launch_vars(v, vars)) out.emplace(k, std::move(*e));
  }
  return out;
}

std::optional<std::string> expand_dir(const std::optional<std::string>& dir,
                                      const quarn::LaunchVars& vars) {
  if (!dir) return std::nullopt;
  return quarn::expand_launch_vars(*dir, vars);
}

// The options' executable when it is not blank.
std::optional<std::string> custom_executable(const core::LaunchOverrides& o) {
  if (!o.executable) return std::nullopt;
  // Trimmed before the test, so a value of spaces counts as no executable and " game.exe " becomes
  // "game.exe".
  std::string trimmed(text::trim(*o.executable));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Only the last part of the path counts, in any letter case, so "bin/EACLauncher.exe" matches.
bool is_eac_launcher(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return text::iequals_ascii(name, "eaclauncher.exe");
}

// The fixed name is the answer whenever the settings give none: the file cannot be read within its
// limit, the JSON does not parse or is no object, or "executable" is absent or not a string.
std::string read_eac_executable(const std::filesystem::path& install_dir) {
  // A few lines that the game's content brought; anything larger is no settings file of it.
  constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t{1} << 20;
  constexpr std::size_t kMaxSettingsValues = 4096;
  if (auto body = platform::fs::read_bounded(install_dir / "EasyAntiCheat" / "Settings.json",
                                             kMaxSettingsBytes)) {
    if (auto v = platform::json::parse(*body, {.max_values = kMaxSettingsValues});
        v && v->is_object()) {
      if (const auto* exe = v->find("executable"); exe != nullptr && exe->is_string()) {
        return exe->as_string();
      }
    }
  }
  return "Pellix.exe";
}

// The platform goes into the installation and the logged count but does not filter the result, so
// callers must skip other platforms' profiles themselves.
std::vector<quarn::LaunchProfile> load_launch_config(const std::filesystem::path& install_dir,
                                                     quarn::Platform platform,
                                                     std::string_view app_id) {
  // The profiles only: the list of files stays on disk.
  return launch_config_of(
      quarn::read_install_summary(quarn::new_installation(install_dir, platform)), install_dir,
      platform, app_id);
}

// state comes by value so that its profile list can be moved out. No state gives an empty list,
// the same as an install without profiles; only the log tells them apart.
std::vector<quarn::LaunchProfile> launch_config_of(std::optional<quarn::InstallState> state,
                                                   const std::filesystem::path& install_dir,
                                                   quarn::Platform platform,
                                                   std::string_view app_id) {
  const std::string path = text::to_utf8_lossy((install_dir / ".ovsync").native());
  if (!state) {
    platform::log::info(kLog,
                        "no cached app launch config (not installed, or state file unreadable)",
                        {{"app_id", app_id}, {"path", path}});
    return {};
  }
  std::size_t host = 0;
  for (const auto& p : state->config.launch) host += p.platform == platform ? 1 : 0;
  platform::log::info(kLog, "loaded app launch config",
                      {{"app_id", app_id},
                       {"path", path},
                       {"profiles", static_cast<unsigned long>(state->config.launch.size())},
                       {"host_profiles", static_cast<unsigned long>(host)}});
  return std::move(state->config.launch);
}

quarn::LaunchVars launch_vars_for(const std::filesystem::path& ugc_cache_dir) {
  quarn::LaunchVars vars;
  const std::string dir(text::trim(text::to_utf8_lossy(ugc_cache_dir.native())));
  // A blank folder leaves the variable undefined instead of defining it as empty text.
  if (!dir.empty()) vars.emplace("cache_dir", dir);
  return vars;
}

// Chooses by the request's id, then the stored selection, then the first profile of the platform.
// An id that no candidate has is passed over: with candidates a and b, a request for x and a
// selection of b, b is chosen. Returns nothing only when no profile fits the platform and the
// custom entry is missing or names no executable.
std::optional<ResolvedLaunch> resolve_launch(
    const std::vector<quarn::LaunchProfile>& profiles, quarn::Platform platform,
    const LaunchRequest& request, const quarn::LaunchVars& vars,
    const std::map<std::string, core::LaunchOverrides>& options,
    const std::optional<std::string>& selected_profile) {
  std::vector<const quarn::LaunchProfile*> candidates;
  for (const auto& p : profiles) {
    if (p.platform == platform) candidates.push_back(&p);
  }
  auto append_extra = [&](ResolvedLaunch& r) {
    r.args.insert(r.args.end(), request.extra_args.begin(), request.extra_args.end());
  };
  if (candidates.empty()) {
    const auto it = options.find(std::string(kCustomProfileKey));
    if (it == options.end()) return std::nullopt;
    auto exe = custom_executable(it->second);
    if (!exe) return std::nullopt;
    ResolvedLaunch r{
        std::string(kCustomProfileKey),           expand_all(it->second.args, vars), std::move(exe),
        expand_dir(it->second.working_dir, vars), expand_env(it->second.env, vars),  true};
    append_extra(r);
    return r;
  }
  auto find = [&](const std::optional<std::string>& id) -> const quarn::LaunchProfile* {
    if (!id) return nullptr;
    for (const auto* p : candidates) {
      if (p->id == *id) return p;
    }
    return nullptr;
  };
  const quarn::LaunchProfile* chosen = find(request.profile_id);
  if (chosen == nullptr) chosen = find(selected_profile);
  if (chosen == nullptr) chosen = candidates.front();

  ResolvedLaunch r;
  r.id = chosen->id;
  // Stored options replace the profile's arguments, environment and folder as a whole, without
  // merging: an empty stored argument list drops the profile's arguments. Only a missing or blank
  // executable falls back to the profile's.
  if (const auto it = options.find(chosen->id); it != options.end()) {
    r.args = expand_all(it->second.args, vars);
    r.env = expand_env(it->second.env, vars);
    r.working_dir = expand_dir(it->second.working_dir, vars);
    if (auto exe = custom_executable(it->second)) {
      r.executable = std::move(exe);
      r.is_custom = true;
    } else {
      r.executable = chosen->executable;
    }
  } else {
    auto expanded = quarn::resolve_launch_profile(*chosen, vars);
    r.args = std::move(expanded.args);
    r.env = std::move(expanded.env);
    r.working_dir = std::move(expanded.working_dir);
    r.executable = std::move(expanded.executable);
  }
  append_extra(r);
  return r;
}

// Rebuilds the path part by part. With the base "/games/a", "bin/./x" gives "/games/a/bin/x",
// while "/x" and "../x" give nothing. A ".." is refused anywhere, even in "bin/../x", which would
// stay inside.
std::optional<std::filesystem::path> join_under_dir(const std::filesystem::path& base,
                                                    const std::filesystem::path& relative) {
  std::filesystem::path out = base;
  bool appended = false;
  for (const auto& part : relative) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "/" || s == "..") return std::nullopt;
    out /= part;
    appended = true;
  }
  // An empty path or "." would name the base folder itself, which does not count as a result.
  if (!appended) return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> resolve_custom_path(const std::filesystem::path& base,
                                                         const std::filesystem::path& path) {
  // An absolute path is returned as it stands and the base is ignored; join_under_dir would refuse
  // its leading "/".
  if (!path.native().empty() && path.native().front() == '/') return path;
  return join_under_dir(base, path);
}

}  // namespace orvane::game
