/*
 * Builds the status value for the screens in three steps: load the preferences, discover the
 * install, then assemble the status with optional metrics. The last two run as blocking jobs, and
 * a failure in an earlier step ends the build.
 */
#include "accelerator/accelerator_view.hpp"

#include "accelerator/accelerator_prefs_store.hpp"
#include "app/app_handle.hpp"
#include "kiv-core/accelerator/accelerator_status.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

std::expected<platform::json::Value, std::string> build_accelerator_view(AppHandle& app,
                                                                         bool light) {
  auto loaded = load_accelerator_prefs();
  if (!loaded) return std::unexpected(loaded.error());
  auto install = platform::runtime::run_blocking_job(app.runtime(), [prefs = loaded->accelerator] {
    return accel::detect_accelerator_install(prefs);
  });
  if (!install) return std::unexpected(install.error());
  return platform::runtime::run_blocking_job(
      app.runtime(), [&install, &projects = loaded->launcher.projects, light] {
        // Metrics stay empty unless the view is full, the install is local and its executable was
        // found; a light view therefore skips the request altogether.
        std::optional<accel::AcceleratorMetrics> metrics;
        if (!light && install->local && install->executable)
          metrics = accel::fetch_accelerator_metrics(install->http_port);
        return accel::build_accelerator_status(*install, projects, metrics, light);
      });
}

}  // namespace orvane::accelerator
