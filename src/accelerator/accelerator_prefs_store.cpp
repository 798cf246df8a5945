/*
 * Loads and saves the Accelerator's part of the launcher preferences in config.json. A load gives
 * both the whole launcher record and the typed Accelerator record, and a save puts the second back
 * into the first before writing. Callers that modify and save must hold the config lock over both
 * steps, as update_accelerator_prefs does.
 */
#include "accelerator/accelerator_prefs_store.hpp"

#include <fmt/format.h>

#include <mutex>

#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

namespace {

std::expected<accel::AcceleratorPrefs, std::string> read_member(const kiv::LauncherPrefs& prefs) {
  auto read = accel::accelerator_prefs_from_json(prefs.accelerator);
  if (!read) {
    return std::unexpected(
        fmt::format("The Accelerator settings in config.json cannot be read ({}); fix or remove "
                    "launcher.accelerator there",
                    read.error()));
  }
  return read;
}

}  // namespace

std::expected<LoadedPrefs, std::string> load_accelerator_prefs() {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  // Saving after a lenient read would put defaults over the value that did not read.
  if (auto problem = kiv::launcher_prefs_problem(*config)) {
    return std::unexpected(fmt::format(
        "The launcher settings in config.json cannot be read ({}); fix or remove it there",
        *problem));
  }
  // The launcher record comes first because the Accelerator member is read out of it.
  LoadedPrefs out{kiv::load_launcher_prefs(*config), {}};
  auto member = read_member(out.launcher);
  if (!member) return std::unexpected(member.error());
  out.accelerator = std::move(*member);
  return out;
}

std::expected<void, std::string> save_accelerator_prefs(LoadedPrefs& loaded) {
  // Changes are made to the typed record only, so a save without this line would write the old
  // member back.
  loaded.launcher.accelerator = accel::accelerator_prefs_to_json(loaded.accelerator);
  return kiv::save_launcher_prefs(loaded.launcher);
}

std::expected<accel::AcceleratorPrefs, std::string> update_accelerator_prefs(
    const AcceleratorChange& change) {
  std::lock_guard lock(kiv::kiv_config_lock());
  auto loaded = load_accelerator_prefs();
  if (!loaded) return std::unexpected(loaded.error());
  // A refused change leaves before the save, so config.json stays as it was.
  if (auto changed = change(loaded->accelerator); !changed) return std::unexpected(changed.error());
  if (auto saved = save_accelerator_prefs(*loaded); !saved) return std::unexpected(saved.error());
  return std::move(loaded->accelerator);
}

}  // namespace orvane::accelerator
