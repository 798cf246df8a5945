/*
 * Previews the deletion of a project folder and carries it out, to the trash or permanently. Both
 * commands gather a delete context from the configuration and the launcher's state and pass it to
 * the core deletion code in a blocking job. The preview runs directly and only reports, while the
 * deletion waits for its project turn and afterwards takes the project off the list. When the
 * trash cannot be used, the deletion answers with a reason in needsPermanent, so the interface can
 * ask and call again with permanent set.
 */
#include "kiv/project_delete.hpp"
#include "kiv/project_turn.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/json_values.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/projects.hpp"
#include "launcher-core/project_delete/folder_paths.hpp"
#include "launcher-core/project_delete/project_deletion.hpp"
#include "launcher-core/project_delete/project_probe.hpp"
#include "launcher-core/project_delete/trash_facility.hpp"
#include "launcher-core/settings/folders.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/xdg/user_dirs.hpp"

namespace orvane::kiv {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::kiv";

// readlink adds no terminating zero, so the length is passed on explicitly. A result that fills
// the whole buffer may have been cut short and is treated as unknown.
std::optional<fs::path> own_executable_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return fs::path(std::string(buf, static_cast<std::size_t>(n))).parent_path();
}

}  // namespace

// Collects two groups of folders for the deletion code, those the launcher itself uses and the
// user's general ones, along with the known projects. An unreadable home or configuration ends it
// with an error, because the context would otherwise lack the preferences and the project list.
std::expected<core::DeleteContext, std::string> build_delete_context(AppState& state) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  const LauncherPrefs prefs = load_launcher_prefs(*config);

  core::DeleteContext context;
  auto& used = context.launcher_dirs;
  used.push_back(core::resolve_data_root().string());
  used.push_back(core::resolve_library_dir().string());
  used.push_back(core::resolve_product_dir().string());
  used.push_back(home->string());
  {
    // Each lock lives in its own block, so the two are not held together and both are free again
    // before the remaining folders are looked up.
    const auto settings = state.settings.lock();
    used.push_back(settings->default_install_dir.string());
    used.push_back(settings->ugc_cache_dir.string());
  }
  {
    const auto installed = state.launcher_state.lock();
    for (const auto& [id, app] : installed->installed_apps)
      used.push_back(app.install_dir.string());
  }
  // The application's own data and configuration folders (above), its cache and log folders.
  used.push_back(core::resolve_cache_dir().string());
  used.push_back(core::resolve_log_dir().string());
  // An unknown executable folder is left out and does not fail the whole context.
  if (auto own = own_executable_dir()) used.push_back(own->string());

  auto& kept = context.kept_dirs;
  if (auto h = core::home_dir()) kept.push_back(h->string());
  // These are the XDG names of the user's folders; one that has no value is skipped.
  for (const char* key :
       {"DOCUMENTS", "DESKTOP", "DOWNLOAD", "PICTURES", "VIDEOS", "MUSIC", "PUBLICSHARE"}) {
    if (auto dir = platform::xdg::user_dir(key)) kept.push_back(dir->string());
  }
  // Each variable comes with its fallback below the home folder: with XDG_CONFIG_HOME unset, for
  // example, the folder is .config in the home folder.
  for (const auto& [variable, under_home] : {std::pair{"XDG_DATA_HOME", ".local/share"},
                                             std::pair{"XDG_CONFIG_HOME", ".config"},
                                             std::pair{"XDG_CACHE_HOME", ".cache"}}) {
    if (auto dir = core::xdg_base_dir(variable, under_home)) kept.push_back(dir->string());
  }
  // The folder new projects go into by default is kept as well, as distinct from the single
  // projects inside it.
  kept.push_back(default_projects_dir(prefs).string());

  context.projects = prefs.projects;
  return context;
}

void kiv_project_delete_preview_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  auto context = build_delete_context(*state);
  if (!context) return call.fail(context.error());
  // Counting files and bytes can take long in a large project, so it runs as a blocking job that
  // owns its path and context.
  auto preview = platform::runtime::run_blocking_job(
      call.app().runtime(), [path = *path, context = std::move(*context)] {
        return core::preview_deletion(path, context, core::SystemProjectProbe(),
                                      core::DesktopTrash());
      });
  // The first check is for the job itself, the second for the preview it returned.
  if (!preview) return call.fail(preview.error());
  if (!*preview) return call.fail(preview->error().message());
  const auto& p = **preview;
  json::Value out = json::Value::object();
  out.set("path", core::shown_path(p.project.path));
  out.set("name", p.project.name);
  out.set("bytes", p.stats.bytes);
  out.set("files", p.stats.files);
  out.set("unreadable", p.stats.unreadable);
  out.set("trash", core::DesktopTrash().name());
  // A problem with the trash does not fail the preview. It travels beside the sizes, so the user
  // can learn of it before confirming.
  out.set("trashProblem", optional_text(p.trash_problem));
  call.ok(std::move(out));
}

void kiv_project_delete_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  // The typed name is required even for a move to the trash and is passed on unchanged; the
  // comparison is left to the core deletion code.
  auto confirm = call.args().text("confirmName");
  if (!confirm) return call.fail(confirm.error());
  auto permanent = call.args().boolean("permanent");
  if (!permanent) return call.fail(permanent.error());
  auto& runtime = call.app().runtime();
  // Deletion waits its turn behind the other project operations, as a queued task.
  run_in_project_turn(
      call, *state,
      [state, &runtime, path = *path, confirm = *confirm,
       permanent = *permanent]() -> std::expected<json::Value, std::string> {
        const core::DesktopTrash trash;
        // Built inside the turn and not before queueing, so it reflects what the operations ahead
        // in the queue have changed.
        auto context = build_delete_context(*state);
        if (!context) return std::unexpected(context.error());
        // References are enough for path, confirm and trash: they belong to this task, which waits
        // here for the job's result. The context is moved in because nothing needs it afterwards.
        auto deleted = platform::runtime::run_blocking_job(
            runtime, [&path, &confirm, permanent, context = std::move(*context), &trash] {
              return core::delete_project(path, confirm, permanent, context,
                                          core::SystemProjectProbe(), trash);
            });
        if (!deleted) return std::unexpected(deleted.error());
        json::Value out = json::Value::object();
        if (!*deleted) {
          const auto& failure = deleted->error();
          // An unavailable trash is the only deletion failure sent as a normal answer; the others
          // end the request as errors. The reply has the same members as the one for a finished
          // deletion, with null for what does not apply.
          if (failure.kind != core::ProjectDeleteFailure::Kind::TrashUnavailable)
            return std::unexpected(failure.message());
          out.set("path", path);
          out.set("trash", trash.name());
          out.set("permanent", false);
          out.set("needsPermanent", failure.text);
          out.set("listError", json::Value());
          return out;
        }
        const auto& done = **deleted;
        const std::string shown = core::shown_path(done.path);
        if (done.permanent) {
          platform::log::warn(kLog, "project deleted permanently, as confirmed", {{"path", shown}});
        } else {
          platform::log::info(kLog, fmt::format("project moved to the {}", trash.name()),
                              {{"path", shown}});
        }
        // The list may hold the project under the path that was requested or under the one the
        // deletion reported, and the two can be spelled differently, so both are forgotten. The
        // second is tried only when the first attempt gave no error.
        auto forgotten = forget_project(path);
        if (forgotten) forgotten = forget_project(done.path);
        std::optional<std::string> list_error;
        // The deletion is already done by now, so a list that could not be updated must not look
        // like a failed deletion. The reply stays a success and carries the message in listError.
        if (!forgotten) {
          const std::string what = done.permanent
                                       ? std::string("The project was deleted")
                                       : fmt::format("The project is in the {}", trash.name());
          list_error =
              fmt::format("{}, but it could not be taken off the list: {}. Use Remove from list.",
                          what, forgotten.error());
        }
        out.set("path", shown);
        out.set("trash", trash.name());
        out.set("permanent", done.permanent);
        out.set("needsPermanent", json::Value());
        out.set("listError", optional_text(list_error));
        return out;
      });
}

}  // namespace orvane::kiv
