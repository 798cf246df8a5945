#pragma once

#include <expected>
#include <functional>
#include <string>

#include "kiv-core/accelerator/accelerator_prefs.hpp"
#include "kiv/launcher_prefs.hpp"

namespace orvane::accelerator {

// The launcher preferences as config.json holds them now, with their Accelerator member read.
struct LoadedPrefs {
  kiv::LauncherPrefs launcher;
  ::kiv::accelerator::AcceleratorPrefs accelerator;
};

// Reads config.json afresh, without the lock. An Accelerator member that does not read as the
// record is an error rather than defaults, so that no later save can wipe it.
std::expected<LoadedPrefs, std::string> load_accelerator_prefs();

// Writes the Accelerator member back into the launcher preferences and saves them; the caller
// holds kiv_config_lock().
std::expected<void, std::string> save_accelerator_prefs(LoadedPrefs& loaded);

// One load-modify-save of the Accelerator member under kiv_config_lock(). Nothing is written when
// the load or the modification fails. The result is the saved record.
using AcceleratorChange =
    std::function<std::expected<void, std::string>(::kiv::accelerator::AcceleratorPrefs&)>;
std::expected<::kiv::accelerator::AcceleratorPrefs, std::string> update_accelerator_prefs(
    const AcceleratorChange& change);

}  // namespace orvane::accelerator
