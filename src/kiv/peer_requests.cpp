/*
 * Answers a peer's questions about the packages of a Unity project named by path. The status comes
 * from the project's own files, while the update report also needs the package manager's state and
 * its listings. Both open the project first, so that a bad path is told apart from files that
 * cannot be read. A project without a manifest is a normal case and gets an answer with empty
 * lists.
 */
#include "kiv/peer_requests.hpp"

#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/project_check.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/projects.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

PeerFailure failed(std::string text) {
  return {PeerFailure::Kind::failed, std::move(text)};
}

// Gives a path that does not open its own failure kind; what goes wrong later in a request is
// wrapped by `failed` instead.
std::expected<::kiv::UnityProject, PeerFailure> peer_project(const std::string& path) {
  auto project = check_peer_project(path);
  if (!project)
    return std::unexpected(PeerFailure{PeerFailure::Kind::not_a_project, project.error()});
  return std::move(*project);
}

std::string display(const ::kiv::UnityProject& project) {
  return platform::text::to_utf8_lossy(project.root.string());
}

}  // namespace

std::expected<::kiv::UnityProject, std::string> check_peer_project(const std::string& path) {
  if (platform::text::trim(path).empty())
    return std::unexpected(std::string("the peer names no project"));
  auto project = ::kiv::open_unity_project(path);
  if (!project) return std::unexpected(project.error().message());
  return std::move(*project);
}

std::expected<json::Value, PeerFailure> project_status(const std::string& path) {
  auto project = peer_project(path);
  if (!project) return std::unexpected(project.error());
  const bool managed = ::kiv::has_project_manifest(*project);
  ::kiv::ProjectManifest manifest;
  // For an unmanaged project the manifest stays empty, so both loops below add nothing and the
  // answer still succeeds.
  if (managed) {
    auto loaded = ::kiv::load_project_manifest(*project);
    if (!loaded) return std::unexpected(failed(loaded.error().message()));
    manifest = std::move(*loaded);
  }
  json::Value packages = json::Value::array();
  auto status = [&](const std::string& name, const std::optional<std::string>& version,
                    const std::optional<std::string>& requested) {
    json::Value row = json::Value::object();
    row.set("name", name);
    row.set("version", optional_text(version));
    row.set("requested", optional_text(requested));
    packages.push(std::move(row));
  };
  // Locked packages come first. One that the project does not itself request has a null
  // `requested`.
  for (const auto& [name, lock] : manifest.locked) {
    const auto* request = manifest.dependencies.find(name);
    status(name, lock.version, request ? std::optional(request->version) : std::nullopt);
  }
  // Adds what is requested but not locked yet, with a null `version`. The test keeps a name from
  // getting two rows: with a and b locked and b and c requested, the rows are a, b, c.
  for (const auto& [name, request] : manifest.dependencies) {
    if (!manifest.locked.contains(name)) status(name, std::nullopt, request.version);
  }
  json::Value problems = managed ? project_problems(*project) : json::Value::array();
  std::optional<std::string> unity;
  // The outer test is whether the read worked, the inner one whether it found a version. Either
  // one failing gives a null `unityVersion` and does not fail the status.
  if (auto v = ::kiv::read_editor_version(*project); v && *v) unity = (*v)->version;
  json::Value out = json::Value::object();
  out.set("projectPath", display(*project));
  out.set("unityVersion", optional_text(unity));
  out.set("managed", managed);
  // A project that has both manifests counts as managed and needs no migration.
  out.set("needsMigration", !managed && ::kiv::has_vpm_manifest(*project));
  out.set("packages", std::move(packages));
  out.set("problems", std::move(problems));
  return out;
}

json::Value to_json(const UpdatesReport& report) {
  json::Value out = json::Value::object();
  out.set("projectPath", report.project_path);
  out.set("updates", to_json(report.updates));
  out.set("checkedAt", optional_text(report.checked_at));
  return out;
}

std::expected<UpdatesReport, PeerFailure> report_project_packages(
    const std::shared_ptr<AppState>& state, const std::string& path) {
  auto project = peer_project(path);
  if (!project) return std::unexpected(project.error());
  UpdatesReport report;
  report.project_path = display(*project);
  // Returns before any state is loaded: the path is filled in, the updates are empty and
  // `checked_at` is unset.
  if (!::kiv::has_project_manifest(*project)) return report;
  auto manifest = ::kiv::load_project_manifest(*project);
  if (!manifest) return std::unexpected(failed(manifest.error().message()));
  auto loaded = load_kiv_state(state, nullptr, true);
  if (!loaded) return std::unexpected(failed(loaded.error()));
  const auto collected = ::kiv::collect_listings(loaded->context, manifest->repositories);
  // The time shown is that of the first built-in listing alone. Other repositories do not affect
  // it, and without a built-in listing it stays empty, though updates are still looked for.
  for (const auto& listing : collected.listings) {
    if (!listing.source.is_builtin) continue;
    report.checked_at = ::kiv::read_listing_fetched_at(loaded->context.home, listing.source.url);
    break;
  }
  // The user's own pre-release preference decides here; the peer has no say in it.
  report.updates = find_package_updates(collected.index, *manifest, loaded->prefs.prerelease);
  return report;
}

}  // namespace orvane::kiv
