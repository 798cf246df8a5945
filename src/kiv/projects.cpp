/*
 * Keeps the launcher's list of Unity projects and answers the commands that show, add, forget,
 * inspect and open them. Adding, inspecting and opening all start at open_project, which refuses
 * relative paths, and end by moving the project to the front of the list with remember_project.
 * The list is part of the launcher preferences and is edited inside change_launcher_prefs, with
 * entries compared by normalized text. Summaries are not kept between calls: each one reads the
 * project's folder again.
 */
#include "kiv/projects.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "accelerator/accelerator_links.hpp"
#include "app/app_state.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/project_check.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/unity/unity_editors.hpp"
#include "kiv/command_answer.hpp"
#include "kiv/json_values.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/listings.hpp"
#include "kiv/package_updates.hpp"
#include "platform/process/spawn.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace text = platform::text;

namespace {

// Gives a path as UTF-8 text for answers and messages. The conversion is lossy, so a name with
// invalid bytes comes out altered.
std::string display(const fs::path& p) {
  return text::to_utf8_lossy(p.string());
}

// Paths are kept as given, so one that is not absolute would later be read against whatever
// folder the launcher runs in.
std::expected<void, std::string> require_absolute(const fs::path& path) {
  if (path.is_absolute()) return {};
  return std::unexpected(
      fmt::format("{} is not an absolute path; name a project by its full path", display(path)));
}

bool is_hex(std::string_view s) {
  return platform::text::is_ascii_hex(s);
}

// The path is checked before the folder is touched, so a relative path is refused with its own
// message and is not looked up from the launcher's working folder.
std::expected<::kiv::UnityProject, std::string> open_project(const std::string& path) {
  if (auto ok = require_absolute(path); !ok) return std::unexpected(ok.error());
  auto project = ::kiv::open_unity_project(path);
  if (!project) return std::unexpected(project.error().message());
  return std::move(*project);
}

}  // namespace

// Works on the text alone: links, ".." and letter case are left as they are. The separators are
// changed first, so a trailing "\" goes as well: "a\b\" becomes "a/b/" and then "a/b". A path of
// nothing but separators becomes empty.
std::string normalize_path_text(const fs::path& path) {
  std::string s = display(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool same_project_path(const fs::path& a, const fs::path& b) {
  return normalize_path_text(a) == normalize_path_text(b);
}

// Erasing first and then inserting makes this a move to the front: with the list [/a, /b, /c],
// remembering "/c/" gives [/c/, /a, /b]. The old spelling is lost and the new one kept.
std::expected<void, std::string> remember_project(const fs::path& path) {
  if (auto ok = require_absolute(path); !ok) return ok;
  auto saved = change_launcher_prefs([&](LauncherPrefs& prefs) -> std::expected<void, std::string> {
    std::erase_if(prefs.projects, [&](const std::string& p) { return same_project_path(p, path); });
    prefs.projects.insert(prefs.projects.begin(), path.string());
    return {};
  });
  // After the lock is released: the project's Accelerator link is checked in the background.
  if (saved) accelerator::refresh_accelerator_project(path);
  return saved;
}

std::expected<void, std::string> forget_project(const fs::path& path) {
  // Not held to absolute paths, so that an entry written by an older launcher can be dropped.
  return change_launcher_prefs([&](LauncherPrefs& prefs) -> std::expected<void, std::string> {
    std::erase_if(prefs.projects, [&](const std::string& p) { return same_project_path(p, path); });
    return {};
  });
}

json::Value to_json(const ProjectSummary& s) {
  json::Value out = json::Value::object();
  out.set("path", s.path);
  out.set("name", s.name);
  out.set("exists", s.exists);
  out.set("unityVersion", optional_text(s.unity_version));
  out.set("managed", s.managed);
  out.set("needsMigration", s.needs_migration);
  out.set("packageCount", static_cast<std::uint64_t>(s.package_count));
  out.set("error", optional_text(s.error));
  return out;
}

// Does not fail as a whole, so one bad project cannot spoil a list. A folder that is missing gives
// a row with exists false and no error; a folder that cannot be opened as a project, or whose
// manifest cannot be read, gives a row with the reason in error.
ProjectSummary summarize_project(const fs::path& path) {
  ProjectSummary s;
  s.path = display(path);
  // The filename of a path that ends in "/" is empty, so the slashes go first: "/work/Game/" gives
  // "Game". The last character is kept, so "/" stays "/", has no filename, and is named by its
  // full path below.
  std::string trimmed = path.string();
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string last = fs::path(trimmed).filename().string();
  s.name = last.empty() ? s.path : text::to_utf8_lossy(last);
  std::error_code ec;
  // With an error code the test does not throw; a folder that cannot be examined counts as one
  // that does not exist.
  if (!fs::is_directory(path, ec)) return s;
  s.exists = true;
  auto project = ::kiv::open_unity_project(path);
  if (!project) {
    s.error = project.error().message();
    return s;
  }
  s.managed = ::kiv::has_project_manifest(*project);
  if (s.managed) {
    auto manifest = ::kiv::load_project_manifest(*project);
    if (manifest) {
      // Counts the locked packages, so those pulled in by other packages are included along with
      // the requested ones.
      s.package_count = manifest->locked.size();
    } else {
      s.error = manifest.error().message();
    }
  }
  // A version that is missing or cannot be read only leaves the field unset; it is not reported as
  // the project's error.
  if (auto v = ::kiv::read_editor_version(*project); v && *v) s.unity_version = (*v)->version;
  // A project that already has its own manifest is not offered migration, even when a VPM manifest
  // is still beside it.
  s.needs_migration = !s.managed && ::kiv::has_vpm_manifest(*project);
  return s;
}

// Gives one row for each path, in the given order, so the most recently remembered project stays
// first.
std::vector<ProjectSummary> list_project_summaries(const std::vector<std::string>& paths) {
  std::vector<ProjectSummary> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(summarize_project(p));
  return out;
}

json::Value to_json(const ProjectEditor& e) {
  json::Value out = json::Value::object();
  out.set("version", optional_text(e.version));
  out.set("revision", optional_text(e.revision));
  out.set("installed", optional_text(e.installed));
  out.set("hubInstallUrl", optional_text(e.hub_install_url));
  return out;
}

// Fills in as much as can be found and leaves the rest unset. An installed editor must have the
// project's version; with none, the caller can still offer the Hub link, which is built whether or
// not the editor is installed.
ProjectEditor find_project_editor(const ::kiv::UnityProject& project) {
  ProjectEditor editor;
  auto version = ::kiv::read_editor_version(project);
  // The first test is for a failed read and the second for a project that states no version. Both
  // give an empty result, so callers cannot tell them apart.
  if (!version || !*version) return editor;
  const auto& v = **version;
  editor.version = v.version;
  editor.revision = v.revision;
  if (auto found = ::kiv::find_editor_by_version(::kiv::list_unity_editors(), v.version))
    editor.installed = display(found->path);
  // The link is built from the project's own file, so only a full editor version and a
  // hexadecimal revision go into it.
  const auto parsed = ::kiv::parse_unity_version(v.version);
  if (v.revision && parsed && parsed->release && is_hex(*v.revision))
    editor.hub_install_url = ::kiv::format_hub_install_link(v.version, *v.revision);
  return editor;
}

json::Value project_problems(const ::kiv::UnityProject& project) {
  auto check = ::kiv::check_project(project);
  if (!check) return text_list({check.error().message()});
  return text_list(check->problems);
}

// Gathers everything the project page shows in one answer. The project's manifest supplies the
// requested and locked versions, the scan of its package folder the installed ones, and the
// repository listings the names and updates. A project without a manifest is still answered: its
// manifest stays empty, so there are no package rows and its embedded packages appear as local
// ones.
std::expected<json::Value, std::string> project_detail(const std::shared_ptr<AppState>& state,
                                                       const std::string& path) {
  auto project = open_project(path);
  if (!project) return std::unexpected(project.error());
  const ProjectSummary summary = summarize_project(project->root);
  ::kiv::ProjectManifest manifest;
  const bool managed = ::kiv::has_project_manifest(*project);
  if (managed) {
    auto loaded = ::kiv::load_project_manifest(*project);
    if (!loaded) return std::unexpected(loaded.error().message());
    manifest = std::move(*loaded);
  }
  auto loaded = kiv_state_with_listings(state, false);
  if (!loaded) return std::unexpected(loaded.error());
  // The repositories named by the project's own manifest are passed in too, so packages it takes
  // from there can be named and checked for updates.
  const auto collected = ::kiv::collect_listings(loaded->context, manifest.repositories);
  // Notes about being offline are dropped when the launcher is offline on purpose; the other
  // warnings are still shown.
  auto warnings =
      loaded->context.offline ? without_offline_notes(collected.warnings) : collected.warnings;
  const auto embedded = ::kiv::scan_embedded_packages(*project);

  // Requested packages come first, followed by those that are only locked, and no name comes
  // twice. Dependencies a and b with a lock on b and c give a, b, c.
  std::vector<std::string> names;
  for (const auto& [name, request] : manifest.dependencies) names.push_back(name);
  for (const auto& [name, lock] : manifest.locked) {
    if (!manifest.dependencies.contains(name)) names.push_back(name);
  }
  json::Value packages = json::Value::array();
  for (const auto& name : names) {
    const auto* local = embedded.find(name);
    const auto* request = manifest.dependencies.find(name);
    const auto* lock = manifest.locked.find(name);
    // The installed copy's own display name wins. Otherwise the last version offered in the
    // listings supplies one; the test for an empty list has to come before back(), which needs at
    // least one entry.
    std::optional<std::string> display_name;
    if (local && local->display_name) {
      display_name = local->display_name;
    } else if (auto offered = collected.index.packages.find(name);
               offered != collected.index.packages.end() && !offered->second.empty()) {
      display_name = offered->second.back().listed->manifest().display_name;
    }
    json::Value row = json::Value::object();
    row.set("name", name);
    row.set("displayName", optional_text(display_name));
    // A null tells the reader which stage is missing: no request means the package is only locked,
    // no lock means nothing has been chosen for the request, and no installed version means no
    // copy was found in the project.
    row.set("requested", request ? json::Value(request->version) : json::Value());
    row.set("locked", lock ? json::Value(lock->version) : json::Value());
    row.set("installed", local ? json::Value(local->version) : json::Value());
    row.set("repository", lock ? optional_text(lock->repository) : json::Value());
    packages.push(std::move(row));
  }
  json::Value local_packages = json::Value::array();
  for (const auto& [name, m] : embedded) {
    // Locked packages already have a row above. A name that fails the safety check is left out
    // because package_dir below makes a folder path from it.
    if (manifest.locked.contains(name) || !::kiv::is_safe_package_name(name)) continue;
    json::Value row = json::Value::object();
    row.set("name", name);
    row.set("version", m.version);
    row.set("displayName", optional_text(m.display_name));
    row.set("dir", display(::kiv::package_dir(*project, name)));
    local_packages.push(std::move(row));
  }
  // Only a project with its own manifest is checked; for any other the list of problems is empty.
  json::Value problems = managed ? project_problems(*project) : json::Value::array();
  // Comes after the reads that can fail, so a project that could not be loaded does not move up
  // the list. If the list itself cannot be saved, the whole answer fails.
  if (auto remembered = remember_project(project->root); !remembered)
    return std::unexpected(remembered.error());
  const ProjectEditor editor = find_project_editor(*project);
  const auto updates = find_package_updates(collected.index, manifest, loaded->prefs.prerelease);

  json::Value out = json::Value::object();
  out.set("summary", to_json(summary));
  out.set("editor", to_json(editor));
  out.set("packages", std::move(packages));
  out.set("localPackages", std::move(local_packages));
  out.set("updates", to_json(updates));
  out.set("repositories", text_list(manifest.repositories));
  out.set("problems", std::move(problems));
  out.set("warnings", text_list(warnings));
  return out;
}

// Starts the project's editor and returns without waiting for it to close. The returned editor
// tells the caller what happened: the project was started only if installed is set.
std::expected<ProjectEditor, std::string> open_in_unity(const std::string& path) {
  auto project = open_project(path);
  if (!project) return std::unexpected(project.error());
  const ProjectEditor editor = find_project_editor(*project);
  // A missing editor is not an error: the caller gets the version and, where there is one, the Hub
  // link. Nothing is started and the project list is left alone.
  if (!editor.installed) return editor;
  fs::path program = *editor.installed;
  // On macOS an editor is an application bundle, which is a folder; the program to run lies inside
  // it.
  if (program.extension() == ".app") program = program / "Contents" / "MacOS" / "Unity";
  auto pid = platform::process::spawn(
      platform::process::Command({program.string(), "-projectPath", project->root.string()}));
  if (!pid)
    return std::unexpected(fmt::format("could not start {}: {}", display(program), pid.error()));
  // Not watched; only reaped when it ends.
  std::thread([child = *pid] {
    // A signal can interrupt the wait, so it is repeated on EINTR; any other result ends the
    // thread. Without the wait, the closed editor would remain as a zombie process until the
    // launcher exits. The thread holds only a copy of the process id, so it can outlive this call.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // The editor is already running here, so a failure to save the list is reported even though
  // Unity was started.
  if (auto remembered = remember_project(project->root); !remembered)
    return std::unexpected(remembered.error());
  return editor;
}

void kiv_projects_command(commands::Call& call) {
  auto home = ::kiv::kiv_home();
  if (!home) return call.fail(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return call.fail(config.error().message());
  const auto paths = load_launcher_prefs(*config).projects;
  // The folders are read on the blocking pool, as a slow or disconnected disk can hold up each
  // test. The job has its own copy of the paths.
  auto rows = platform::runtime::run_blocking_job(
      call.app().runtime(), [paths] { return list_project_summaries(paths); });
  if (!rows) return call.fail(rows.error());
  // The config is read again because it may have changed while the folders were being read. The
  // projects folder comes from this second reading, the rows from the first.
  auto again = ::kiv::load_config(*home);
  if (!again) return call.fail(again.error().message());
  json::Value list = json::Value::array();
  for (const auto& r : *rows) list.push(to_json(r));
  json::Value out = json::Value::object();
  out.set("projectsDir", display(default_projects_dir(load_launcher_prefs(*again))));
  out.set("projects", std::move(list));
  call.ok(std::move(out));
}

// The project list's commands read the project's folder and rewrite config.json behind
// kiv_config_lock: file work of the blocking lane, which a quick thread waits for only a bounded
// while. The jobs own their arguments, since they may outlive the wait.
void kiv_project_add_command(commands::Call& call) {
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  // The result has two layers: the outer one fails when the job could not be waited for, the inner
  // one when the work itself failed. A call that gave up waiting may therefore still see the
  // project added later.
  auto added = platform::runtime::run_blocking_job_within(
      call.app().runtime(), [path = std::move(*path)]() -> std::expected<json::Value, std::string> {
        auto project = open_project(path);
        if (!project) return std::unexpected(project.error());
        if (auto remembered = remember_project(project->root); !remembered)
          return std::unexpected(remembered.error());
        // The summary is made from the root that open_unity_project found, the same path that was
        // put in the list, so the row and the entry agree.
        return to_json(summarize_project(project->root));
      });
  if (!added) return call.fail(added.error());
  answer(call, std::move(*added));
}

void kiv_project_forget_command(commands::Call& call) {
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  // The path goes straight to forget_project without opening the project, so an entry can be
  // dropped after its folder has been deleted or moved.
  auto forgotten = platform::runtime::run_blocking_job_within(
      call.app().runtime(), [path = std::move(*path)] { return forget_project(path); });
  if (!forgotten) return call.fail(forgotten.error());
  if (!*forgotten) return call.fail(forgotten->error());
  call.ok(json::Value());
}

void kiv_project_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  answer(call, project_detail(state, *path));
}

void kiv_open_in_unity_command(commands::Call& call) {
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  // Finding the editor reads the Hub's files, and starting it waits on the new process.
  auto opened = platform::runtime::run_blocking_job_within(
      call.app().runtime(), [path = std::move(*path)] { return open_in_unity(path); });
  if (!opened) return call.fail(opened.error());
  // Only a real failure ends here. A project whose editor is not installed is answered as a
  // success with installed null.
  if (!*opened) return call.fail(opened->error());
  call.ok(to_json(**opened));
}

}  // namespace orvane::kiv
