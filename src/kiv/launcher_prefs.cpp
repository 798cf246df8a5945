/*
 * Turns the "launcher" member of the kiv configuration into a LauncherPrefs and back. Reading is
 * lenient: a flag, text or list of the wrong type is logged and its default used, while
 * launcher_prefs_problem is the strict counterpart that reports such a value. Writing builds the
 * whole section anew and puts it into a freshly loaded config, so the rest of that config is saved
 * with it. change_launcher_prefs takes the process-wide lock itself; save_launcher_prefs relies on
 * its caller for it.
 */
#include "kiv/launcher_prefs.hpp"

#include <fmt/format.h>

#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "launcher-core/settings/folders.hpp"
#include "platform/log/log.hpp"
#include "platform/xdg/user_dirs.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::kiv";
constexpr std::string_view kSection = "launcher";

void wrong_member(std::string_view member) {
  platform::log::warn(kLog, "a kiv launcher preference has the wrong type; using its default",
                      {{"member", std::string(member)}});
}

// Writes to `out` only when the member is a boolean, so the caller's default survives a missing,
// null or mistyped value.
void read_flag(const json::Value& section, std::string_view key, bool& out) {
  const json::Value* v = section.find(key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_bool()) {
    out = v->as_bool();
  } else {
    wrong_member(key);
  }
}

void read_text(const json::Value& section, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = section.find(key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_string()) {
    out = v->as_string();
  } else {
    wrong_member(key);
  }
}

}  // namespace

LauncherPrefs load_launcher_prefs(const ::kiv::Config& config) {
  LauncherPrefs prefs;
  const json::Value* section = config.extra.find(kSection);
  if (section == nullptr) return prefs;
  // A null section counts as a wrong type here and is logged, whereas launcher_prefs_problem
  // accepts null.
  if (!section->is_object()) {
    wrong_member(kSection);
    return prefs;
  }
  read_text(*section, "projectsDir", prefs.projects_dir);
  read_flag(*section, "prerelease", prefs.prerelease);
  if (const json::Value* list = section->find("projects"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) {
      wrong_member("projects");
    } else {
      // One flag for the whole loop, so several bad entries log a single warning: ["/a", 3, null,
      // "/b"] yields "/a" and "/b".
      bool skipped = false;
      for (const auto& item : list->items()) {
        if (item.is_string()) {
          prefs.projects.push_back(item.as_string());
        } else {
          skipped = true;
        }
      }
      // The paths that read are kept; only the entries that are no path are lost.
      if (skipped) wrong_member("projects");
    }
  }
  read_flag(*section, "setupComplete", prefs.setup_complete);
  read_text(*section, "devRegistryUrl", prefs.dev_registry_url);
  // Copied whatever its type, without a check or a warning.
  if (const json::Value* acc = section->find("accelerator")) prefs.accelerator = *acc;
  return prefs;
}

std::optional<std::string> launcher_prefs_problem(const ::kiv::Config& config) {
  const json::Value* section = config.extra.find(kSection);
  if (section == nullptr || section->is_null()) return std::nullopt;
  if (!section->is_object()) return std::string("launcher is not an object");
  // Takes the type test as a member pointer, so one lambda serves all the kinds. An absent or null
  // member passes.
  auto wrong = [&](std::string_view key, bool (json::Value::*is)() const,
                   std::string_view kind) -> std::optional<std::string> {
    const json::Value* v = section->find(key);
    if (v == nullptr || v->is_null() || (v->*is)()) return std::nullopt;
    return fmt::format("launcher.{} is not {}", key, kind);
  };
  // All five checks run before the loop starts; the order of this list decides which problem is
  // reported when there are several.
  for (auto problem : {wrong("projectsDir", &json::Value::is_string, "a text"),
                       wrong("prerelease", &json::Value::is_bool, "a boolean"),
                       wrong("projects", &json::Value::is_array, "a list"),
                       wrong("setupComplete", &json::Value::is_bool, "a boolean"),
                       wrong("devRegistryUrl", &json::Value::is_string, "a text")}) {
    if (problem) return problem;
  }
  if (const json::Value* list = section->find("projects"); list != nullptr && list->is_array()) {
    for (const auto& item : list->items()) {
      if (!item.is_string())
        return std::string("launcher.projects holds an entry that is not a path");
    }
  }
  return std::nullopt;
}

// The result holds just the members set here, so others found under "launcher" do not outlive a
// store. Unset texts are left out, which reads back as unset.
json::Value launcher_prefs_to_json(const LauncherPrefs& prefs) {
  json::Value out = json::Value::object();
  if (prefs.projects_dir) out.set("projectsDir", *prefs.projects_dir);
  out.set("prerelease", prefs.prerelease);
  json::Value projects = json::Value::array();
  for (const auto& p : prefs.projects) projects.push(p);
  out.set("projects", std::move(projects));
  out.set("setupComplete", prefs.setup_complete);
  if (prefs.dev_registry_url) out.set("devRegistryUrl", *prefs.dev_registry_url);
  // A null accelerator is written as {}, so after a save and a load the field holds an empty
  // object, no longer null.
  out.set("accelerator", prefs.accelerator.is_null() ? json::Value::object() : prefs.accelerator);
  return out;
}

void store_launcher_prefs(const LauncherPrefs& prefs, ::kiv::Config& config) {
  config.extra.set(std::string(kSection), launcher_prefs_to_json(prefs));
}

std::expected<void, std::string> save_launcher_prefs(const LauncherPrefs& prefs) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  store_launcher_prefs(prefs, *config);
  if (auto saved = ::kiv::save_config(*home, *config); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

std::expected<void, std::string> change_launcher_prefs(const PrefsChange& change) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  std::lock_guard lock(kiv_config_lock());
  // Loaded only once the lock is held: a copy read earlier could miss another change and overwrite
  // it on saving.
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  LauncherPrefs prefs = load_launcher_prefs(*config);
  if (auto changed = change(prefs); !changed) return changed;
  store_launcher_prefs(prefs, *config);
  if (auto saved = ::kiv::save_config(*home, *config); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

std::filesystem::path default_projects_dir(const LauncherPrefs& prefs) {
  // A set folder is returned as it stands, without the "Orvane Projects" suffix that the fallbacks
  // get.
  if (prefs.projects_dir) return std::filesystem::path(*prefs.projects_dir);
  std::filesystem::path base = ".";
  if (auto documents = platform::xdg::user_dir("DOCUMENTS")) {
    base = *documents;
  } else if (auto home = core::home_dir()) {
    base = *home;
  }
  return base / "Orvane Projects";
}

std::mutex& kiv_config_lock() {
  // Built on the first call, which C++ makes thread-safe, so the start-up order of other statics
  // does not matter.
  static std::mutex lock;
  return lock;
}

}  // namespace orvane::kiv
