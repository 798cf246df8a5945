/*
 * Moves a project's packages out of its VPM manifest and then installs what the rewritten manifest
 * asks for. The command only reads the path; the work goes through run_in_project_turn, so it
 * waits behind earlier project operations and the call is answered when it ends. The first step
 * that fails ends the work with its own text.
 */
#include "kiv/project_migrate.hpp"

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/project/vpm_manifest.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/operation_runner.hpp"
#include "kiv/project_turn.hpp"
#include "kiv/projects.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

std::expected<json::Value, std::string> migrate_project(const std::shared_ptr<AppState>& state,
                                                        AppHandle& app, const std::string& path) {
  auto project = ::kiv::open_unity_project(path);
  if (!project) return std::unexpected(project.error().message());
  // The manifests are rewritten here, before anything is installed: a later failure leaves the
  // project migrated, and a second call installs again.
  auto migration = ::kiv::migrate_vpm_manifest(*project);
  if (!migration) return std::unexpected(migration.error().message());
  if (auto remembered = remember_project(project->root); !remembered)
    return std::unexpected(std::move(remembered.error()));
  auto loaded = load_kiv_state(state, &app, false);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Read only now, after the migration has written it, so that the install works from the moved
  // packages.
  auto manifest = ::kiv::load_project_manifest(*project);
  if (!manifest) return std::unexpected(manifest.error().message());
  auto resolve =
      run_project_operation(app.runtime(), new_install_options(*loaded, UpgradePolicy::keep()),
                            std::move(*manifest), std::nullopt, *loaded, *project);
  if (!resolve) return std::unexpected(std::move(resolve.error()));
  json::Value out = json::Value::object();
  out.set("moved", text_list(migration->moved));
  out.set("keptInVpm", text_list(migration->kept_in_vpm));
  out.set("resolve", to_json(*resolve));
  return out;
}

}  // namespace

void kiv_migrate_project_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  AppHandle& app = call.app();
  // The operation may start after this handler has returned, so it owns the path and shares the
  // state; app is held by reference and has to outlive the queue.
  run_in_project_turn(call, *state, [state, &app, path = std::move(*path)] {
    return migrate_project(state, app, path);
  });
}

}  // namespace orvane::kiv
