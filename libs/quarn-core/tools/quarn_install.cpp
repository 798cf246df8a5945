// quarn-install: the install run without the launcher around it, for benchmarks and tests.
// Fetches a version manifest, its depot and patch manifests, and installs into a folder.
//
//   quarn-install --manifest-url URL --dir DIR [--cap BYTES_PER_SEC] [--workers N]
//
// Prints "result: ok" or "result: <error text>", then the bytes received, the seconds taken, the
// seconds between the first and the last body bytes received, and the peak resident memory.
// Exit status 0 on success, 3 when paused, 4 when files were given up, 1 on any other failure,
// 2 on a usage error. SIGINT or SIGTERM asks the run to pause.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "quarn-core/manifest/version_manifest.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int usage(std::string_view why) {
  fmt::print(stderr, "quarn-install: {}\n", why);
  return 2;
}

int fail(std::string_view why) {
  fmt::print("result: {}\n", why);
  return 1;
}

std::string_view text(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifest_url, dir;
  std::optional<std::uint64_t> cap;
  unsigned workers = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--manifest-url")
      manifest_url = v;
    else if (a == "--dir")
      dir = v;
    else if (a == "--cap")
      cap = std::stoull(v);
    else if (a == "--workers")
      workers = static_cast<unsigned>(std::stoul(v));
    else
      return usage(fmt::format("unknown option {}", a));
  }
  if (manifest_url.empty() || dir.empty()) return usage("--manifest-url and --dir are required");
  // The engine takes only absolute install directories.
  dir = std::filesystem::absolute(dir).lexically_normal().string();

  const quarn::PauseFlag pause = quarn::new_pause_flag();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, pause]() mutable {
    int sig = 0;
    sigwait(&set, &sig);
    quarn::request_pause(pause);
  }).detach();

  const auto t0 = Clock::now();
  constexpr std::string_view kAgent = "orvane-launcher/0.6.37";
  auto fetcher = quarn::CdnClient::create("http://127.0.0.1", 1 << 20, kAgent);
  if (!fetcher) return fail(fetcher.error().message());
  auto body = (*fetcher)->fetch_url(manifest_url);
  if (!body) return fail(body.error().message());
  auto vm = quarn::parse_version_manifest(text(*body));
  if (!vm) return fail(fmt::format("version manifest: {}", vm.error().text()));

  std::vector<quarn::LoadedDepot> depots;
  for (const auto& e : vm->depots) {
    if (e.platform && *e.platform != quarn::Platform::linux) continue;
    if (!e.kek || !e.manifest_url)
      return fail(fmt::format("depot {}: no key or manifest URL", e.depot_id));
    auto kek = quarn::decode_kek(*e.kek);
    if (!kek) return fail(fmt::format("depot {}: bad key", e.depot_id));
    auto sealed = (*fetcher)->fetch_url(*e.manifest_url);
    if (!sealed) return fail(sealed.error().message());
    auto manifest =
        quarn::decrypt_depot_manifest(quarn::derive_manifest_kek(*kek), e.manifest_hash, *sealed);
    if (!manifest) return fail(manifest.error().message());
    quarn::LoadedDepot d;
    d.depot_id = e.depot_id;
    d.manifest = std::move(*manifest);
    d.chunk_key = quarn::derive_chunk_kek(*kek);
    d.patch_key = quarn::derive_patch_kek(*kek);
    if (e.patch_url && e.patch_hash) {
      auto patch_body = (*fetcher)->fetch_url(*e.patch_url);
      if (!patch_body) return fail(patch_body.error().message());
      auto patch = quarn::decrypt_patch_manifest(d.patch_key, *e.patch_hash, *patch_body);
      if (!patch) return fail(patch.error().message());
      d.patch = std::move(*patch);
    }
    depots.push_back(std::move(d));
  }
  fetcher->reset();

  const std::uint32_t chunk = depots.empty() ? 4194304 : depots.front().manifest.chunk_size;
  auto client = quarn::CdnClient::create(vm->block_endpoint, chunk, kAgent);
  if (!client) return fail(client.error().message());
  (*client)->set_block_headers(vm->block_headers);
  const quarn::BandwidthLimiter limiter = quarn::new_rate_limiter(4194304);
  quarn::set_rate_limit(limiter, cap);
  (*client)->set_rate_limiter(limiter);
  const quarn::Installation inst = quarn::new_installation(dir, quarn::Platform::linux)
                                       .with_pause_flag(pause)
                                       .with_launch_config(vm->config.launch);
  quarn::RunTuning tuning;
  tuning.workers = workers;
  // When body bytes first and last came in, sampled like the launcher's network sampler.
  std::atomic<bool> running{true};
  std::optional<Clock::time_point> first_byte, last_byte;
  std::thread sampler([&, received = (*client)->received_bytes()] {
    std::uint64_t seen = 0;
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::uint64_t now_bytes = received->load();
      if (now_bytes == seen) continue;
      if (!first_byte) first_byte = Clock::now();
      last_byte = Clock::now();
      seen = now_bytes;
    }
  });
  const auto r =
      quarn::install_depots(inst, depots, **client, vm->version, vm->game_id, vm->branch, tuning);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  running = false;
  sampler.join();
  const double transfer =
      first_byte ? std::chrono::duration<double>(*last_byte - *first_byte).count() : 0.0;
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  fmt::print("result: {}\n", r ? std::string("ok") : r.error().message());
  fmt::print("bytes: {}\nseconds: {:.3f}\ntransfer_seconds: {:.3f}\npeak_rss_kib: {}\n",
             (*client)->received_bytes()->load(), seconds, transfer, ru.ru_maxrss);
  if (!r && r.error().kind() == quarn::ContentError::Kind::quarantined) {
    for (const auto& q : r.error().files()) fmt::print("quarantined: {}: {}\n", q.path, q.error);
  }
  std::fflush(stdout);
  if (r) return 0;
  if (r.error().kind() == quarn::ContentError::Kind::paused) return 3;
  if (r.error().kind() == quarn::ContentError::Kind::quarantined) return 4;
  return 1;
}
