/*
 * Links and unlinks projects by loading the preferences, rewriting project settings and saving,
 * all under the config lock. Commands call the two locked functions directly, while the start-up
 * sweep and the single-project refresh run the sweep as a blocking job in the background. The
 * refresh has no handle of its own: it takes the one that the start-up call left in a shared
 * atomic pointer, and does nothing while that is null.
 */
#include "accelerator/accelerator_links.hpp"

#include <atomic>
#include <mutex>

#include "accelerator/accelerator_prefs_store.hpp"
#include "app/app_handle.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"
#include "kiv/launcher_prefs.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

namespace {

constexpr std::string_view kLog = "orvane::accelerator";

// Null before the start-up call and again after that runtime's shutdown, so readers must check
// what they load.
std::atomic<AppHandle*>& app_cell() {
  static std::atomic<AppHandle*> cell{nullptr};
  return cell;
}

void emit_changed(AppHandle& app) {
  static_cast<void>(app.emit("accelerator-changed", platform::json::Value()));
}

}  // namespace

std::expected<accel::AcceleratorLinkSweep, std::string> sweep_accelerator_links(
    const std::optional<std::filesystem::path>& only) {
  // Without the lock across load and save, a change saved by another writer in between would be
  // overwritten with this older copy.
  std::lock_guard lock(kiv::kiv_config_lock());
  auto loaded = load_accelerator_prefs();
  if (!loaded) return std::unexpected(loaded.error());
  const auto install = accel::detect_accelerator_install(loaded->accelerator);
  // The sweep works on the record in place, so its JSON is kept beforehand to compare with
  // afterwards.
  const auto before = accel::accelerator_prefs_to_json(loaded->accelerator);
  auto sweep = accel::sweep_project_links(loaded->accelerator, loaded->launcher.projects,
                                          install.endpoint, only);
  // Most sweeps change nothing: the preferences are written only when they did.
  if (accel::accelerator_prefs_to_json(loaded->accelerator) != before) {
    if (auto saved = save_accelerator_prefs(*loaded); !saved)
      return std::unexpected(saved.error());
  }
  if (!sweep.linked.empty() || !sweep.unlinked.empty()) {
    platform::log::info(kLog, "accelerator: projects swept",
                        {{"linked", static_cast<std::uint64_t>(sweep.linked.size())},
                         {"unlinked", static_cast<std::uint64_t>(sweep.unlinked.size())},
                         {"skipped", static_cast<std::uint64_t>(sweep.skipped.size())},
                         {"errors", static_cast<std::uint64_t>(sweep.errors.size())}});
  }
  return sweep;
}

std::expected<std::vector<std::string>, std::string> unlink_project(
    const std::filesystem::path& project) {
  std::lock_guard lock(kiv::kiv_config_lock());
  auto loaded = load_accelerator_prefs();
  if (!loaded) return std::unexpected(loaded.error());
  auto unlinked = accel::unlink_project_settings(loaded->accelerator, project);
  if (!unlinked) return unlinked;
  if (auto saved = save_accelerator_prefs(*loaded); !saved) return std::unexpected(saved.error());
  return unlinked;
}

void spawn_accelerator_sweep(AppHandle& app) {
  spawn_accelerator_sweep(app, std::chrono::seconds(25));
}

void spawn_accelerator_sweep(AppHandle& app, std::chrono::milliseconds delay) {
  AppHandle* empty = nullptr;
  // Only the first handle is stored while the cell is taken; a later call leaves it alone but
  // still schedules its own sweep below.
  if (app_cell().compare_exchange_strong(empty, &app)) {
    // The handle lives as long as its runtime: once that shuts down, refreshes stop.
    app.runtime().on_shutdown([handle = &app] {
      // A local copy is needed because a failed exchange overwrites its expected value. The cell
      // is cleared only if it still holds this handle.
      AppHandle* mine = handle;
      app_cell().compare_exchange_strong(mine, nullptr);
    });
  }
  app.runtime().after(delay, [&app] {
    auto loaded = load_accelerator_prefs();
    if (!loaded) return;
    // With linking off but one project still linked, the sweep goes ahead. This early look is
    // taken without the lock; the sweep loads the preferences again under it.
    if (!loaded->accelerator.enabled && loaded->accelerator.linked.empty()) return;
    auto swept = platform::runtime::run_blocking_job(
        app.runtime(), [] { return sweep_accelerator_links(std::nullopt); });
    if (!swept) {
      platform::log::warn(kLog, "accelerator: startup sweep panicked", {{"error", swept.error()}});
    } else if (!*swept) {
      platform::log::warn(kLog, "accelerator: startup sweep failed", {{"error", swept->error()}});
    } else {
      emit_changed(app);
    }
  });
}

void refresh_accelerator_project(const std::filesystem::path& project) {
  AppHandle* app = app_cell().load();
  if (app == nullptr) return;
  // The path is copied into the task, as the caller's reference may be gone by the time it runs.
  app->runtime().spawn([app, project] {
    auto loaded = load_accelerator_prefs();
    if (!loaded) return;
    if (!loaded->accelerator.enabled && loaded->accelerator.linked.empty()) return;
    auto swept = platform::runtime::run_blocking_job(
        app->runtime(), [project] { return sweep_accelerator_links(project); });
    // Failures end quietly here, unlike in the start-up sweep, which logs them.
    if (!swept || !*swept) return;
    if (!(*swept)->linked.empty() || !(*swept)->unlinked.empty()) emit_changed(*app);
  });
}

}  // namespace orvane::accelerator
