/*
 * Carries one install or update from the store's version manifest to a finished run. The steps
 * build on each other: the version manifest names the depots, their decrypted manifests give the
 * plan and the chunk size, and these feed the CDN client and the installation passed to
 * install_depots. What the folder held before is read ahead of that call, because the run changes
 * it. A failed step ends the task with a chain of texts, while trouble in reporting the plan is
 * only logged.
 */
#include "updates/update_task.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "config/app_config.hpp"
#include "config/user_agent.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "updates/install_plan.hpp"
#include "updates/network_sampler.hpp"
#include "updates/run_failure_message.hpp"
#include "updates/version_manifest_fetch.hpp"
#include "updates/version_order.hpp"

namespace orvane::updates {

namespace log = platform::log;
using platform::ContextError;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// The API error is left empty unless a caller passes one; only the failed version manifest request
// does.
std::unexpected<UpdateTaskError> failure(ContextError chain,
                                         std::optional<api::ApiError> api = std::nullopt) {
  return std::unexpected(UpdateTaskError{std::move(chain), std::move(api)});
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

}  // namespace

std::expected<InstallOutcome, UpdateTaskError> run_update_task(const UpdateTaskInputs& in) {
  const std::string dir_text = platform::text::to_utf8_lossy(in.install_dir.native());
  log::info(kLog, "update: starting",
            {{"game_id", in.game_id}, {"branch", in.branch}, {"install_dir", dir_text}});

  auto api_client = api::new_api_client(in.api_base_url, in.token);
  if (!api_client) return failure(ContextError("fetch version manifest", api_client.error()));
  // The last argument asks for a fresh copy, so the run installs what the branch offers now and
  // not a version from a cached reply.
  auto manifest = fetch_version_manifest(*api_client, in.game_id, in.branch, true);
  if (!manifest) {
    // The error goes along twice: as text in the chain for display, and as the object itself for
    // callers that must tell its kind.
    return failure(
        ContextError("fetch version manifest", api::describe_api_error(manifest.error())),
        manifest.error());
  }
  const quarn::VersionManifest& vm = *manifest;
  {
    std::vector<std::string> depot_ids, header_names;
    for (const auto& d : vm.depots) depot_ids.push_back(d.depot_id);
    // Only the names of the block headers are collected, so their values do not reach the log.
    for (const auto& h : vm.block_headers) header_names.push_back(h.name);
    const std::string ids = joined(depot_ids), names = joined(header_names);
    log::info(kLog, "update: fetched version manifest",
              {{"version", vm.version},
               {"branch", vm.branch},
               {"block_endpoint", vm.block_endpoint},
               {"depot_ids", ids},
               {"block_headers", names}});
  }

  auto manifest_client = build_manifest_client();
  if (!manifest_client) return failure(ContextError(manifest_client.error()));
  auto depots = load_platform_manifests(*manifest_client, vm);
  if (!depots) return failure(std::move(depots.error()));

  {
    // This installation only serves to read the folder's state; the one that does the work is
    // built further down, with its sink and flags.
    const quarn::Installation probe =
        quarn::new_installation(in.install_dir, quarn::Platform::linux);
    // The plan is worked out against the state from before the run, so this read has to come
    // before install_depots.
    const auto previous = quarn::read_install_state(probe);
    if (in.app != nullptr) {
      const InstallProgress plan{build_install_plan(*depots, quarn::Platform::linux, previous)};
      // The plan event only informs the interface, so the run goes on when it cannot be sent.
      if (auto sent = in.app->emit("update-progress", plan.to_json()); !sent) {
        log::warn(kLog, "failed to emit update plan", {{"error", sent.error()}});
      }
    }
  }
  log::debug(kLog, "update: decrypted depot manifests for this platform",
             {{"depots", depots->size()}});

  // One client serves all depots and takes a single chunk size, read from the first depot. The
  // fallback keeps front() from being called on an empty list.
  const std::uint32_t chunk_size = depots->empty() ? 4194304 : depots->front().manifest.chunk_size;
  auto cdn = quarn::CdnClient::create(vm.block_endpoint, chunk_size,
                                      config::launcher_user_agent(), in.cdn_timing);
  if (!cdn) return failure(ContextError(fmt::format("build CdnClient: {}", cdn.error().message())));
  // The wrappers are applied from the inside out: the block headers of the version manifest first,
  // then the limiter handed in with the inputs.
  std::shared_ptr<quarn::CdnClient> client = quarn::with_rate_limiter(
      quarn::with_block_headers(std::move(*cdn), vm.block_headers), in.limiter);

  // Samples run until the task ends by any path; the last one follows the run.
  std::optional<NetworkSamplerGuard> sampler;
  // Declared after the client, the sampler is destroyed before it on every return below. Without
  // an app there is nobody to send samples to, and the optional stays empty.
  if (in.app != nullptr) sampler.emplace(*in.app, client->received_bytes(), client->health());

  // A missing launch configuration does not stop the run: the files can still be installed, and
  // the log says why the game will not start.
  if (vm.config.launch.empty()) {
    log::warn(
        kLog,
        "update: version manifest declares no launch config - the game will not be launchable "
        "until the server supplies launch profiles",
        {{"game_id", in.game_id}, {"branch", in.branch}, {"version", vm.version}});
  }

  // Must be read before install_depots, or it could already give the new version and both
  // comparisons below would lose their meaning.
  const auto installed = quarn::read_installed_version(
      quarn::new_installation(in.install_dir, quarn::Platform::linux));
  std::shared_ptr<quarn::ProgressSink> sink = in.sink;
  const quarn::Installation installation =
      quarn::new_installation(in.install_dir, quarn::Platform::linux)
          .with_progress_sink(std::move(sink))
          .with_pause_flag(in.pause)
          .with_launch_config(vm.config.launch)
          .with_foreign_folders(in.foreign_folders)
          .with_older_version(installed && is_older(vm.version, *installed));

  // Exact text comparison: "v1.2.0" and "1.2.0" count as different here, although is_older strips
  // the "v". The value is only logged and returned; install_depots runs either way.
  const bool up_to_date_before = installed && *installed == vm.version;
  log::info(kLog, "update: applying depots",
            {{"installed", installed ? std::string_view(*installed) : std::string_view("none")},
             {"available", vm.version},
             {"up_to_date_before", up_to_date_before}});

  auto run = quarn::install_depots(installation, *depots, *client, vm.version, in.game_id,
                                   vm.branch, in.tuning);
  if (!run) return failure(ContextError(describe_run_failure(run.error(), in.install_dir)));
  log::info(kLog, "update: completed successfully",
            {{"version", vm.version}, {"install_dir", dir_text}});
  // Filled by position, so the values must keep to the member order of InstallOutcome; the version
  // is given twice, as the first and the fifth member.
  return InstallOutcome{vm.version, vm.branch, dir_text, up_to_date_before,
                        vm.version, false,     false};
}

}  // namespace orvane::updates
