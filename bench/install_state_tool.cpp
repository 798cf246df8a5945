// What the engine's share of an update check costs on an install whose ".ovsync" is as large as
// the launcher takes: the version read, the launch profiles compared (and once rewritten), the
// unchanged-version test and the download estimate against a new version of a few files, with
// the time of each and the process's peak memory over them all. The state is written by hand in
// the file's own layout, so that making it costs the figures nothing.
//
//   install_state_tool DIR [BYTES]      (BYTES: the state's size, default the cap)

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/fs/file_io.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/download_estimate.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "support/process_memory.hpp"

namespace {

bool write_state(const std::filesystem::path& dir, std::uint64_t bytes, std::size_t& files) {
  const std::string hash = quarn::Multihash::of(std::string_view("x")).text();
  const auto fd = orvane::platform::fs::open_file(dir / ".ovsync",
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!fd) return false;
  const std::string head =
      "{\n  \"state_version\": 1,\n  \"version\": \"1.0.0\",\n  \"game_id\": \"bench\",\n"
      "  \"branch\": \"main\",\n  \"platform\": \"linux\",\n  \"installed_depots\": [\n    {\n"
      "      \"depot_id\": \"1\",\n      \"install_size_bytes\": 1,\n      \"files\": {";
  const std::string tail =
      "\n      }\n    }\n  ],\n  \"last_updated\": 1,\n  \"config\": {\n    \"launch\": [\n"
      "      {\n        \"id\": \"default\",\n        \"name\": \"Play\",\n"
      "        \"platform\": \"linux\",\n        \"executable\": \"game\"\n      }\n    ]\n"
      "  }\n}";
  std::string out = head;
  std::uint64_t written = 0;
  files = 0;
  while (written + out.size() + tail.size() + 100 < bytes) {
    // Sorted as the writer sorts: the counter zero-padded.
    out += fmt::format("{}\n        \"content/level{:03}/asset{:08}.bundle\": \"{}\"",
                       files == 0 ? "" : ",", files / 4096, files, hash);
    ++files;
    if (out.size() >= (1u << 20)) {
      if (!orvane::platform::fs::write_all(fd.get(), out)) return false;
      written += out.size();
      out.clear();
    }
  }
  out += tail;
  return orvane::platform::fs::write_all(fd.get(), out);
}

// A new version of a few files, none of them the installed ones.
std::vector<quarn::LoadedDepot> new_version() {
  quarn::LoadedDepot d;
  d.depot_id = "1";
  d.manifest.chunk_size = 4 << 20;
  for (int i = 0; i < 1000; ++i) {
    quarn::ManifestFile f;
    f.path = fmt::format("content/new/file{}.bin", i);
    f.size = 1 << 20;
    f.root_hash = quarn::Multihash::of(f.path);
    f.chunks.push_back(f.root_hash);
    d.manifest.files.push_back(std::move(f));
  }
  return {std::move(d)};
}

template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: install_state_tool DIR [BYTES]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::uint64_t bytes = argc > 2 ? std::stoull(argv[2]) : quarn::kMaxInstallStateBytes;
  std::size_t files = 0;
  if (!write_state(dir, bytes, files)) {
    std::fprintf(stderr, "install_state_tool: could not write the state\n");
    return 1;
  }
  const auto inst = quarn::new_installation(dir, quarn::Platform::linux);
  const auto depots = new_version();
  quarn::GameConfig changed;
  changed.launch.push_back(quarn::LaunchProfile{});
  changed.launch.back().id = "default";
  changed.launch.back().name = "Play";
  changed.launch.back().platform = quarn::Platform::linux;
  changed.launch.back().executable = "game2";

  const std::size_t before = orvane::testing::status_kib("VmRSS:");
  orvane::testing::reset_peak();
  bool ok = true;
  const double version = timed([&] { ok = quarn::read_installed_version(inst).has_value() && ok; });
  const double rewrite =
      timed([&] { ok = quarn::refresh_launch_config(inst, changed).value_or(false) && ok; });
  const double adopt = timed([&] {
    ok = !quarn::adopt_unchanged_version(inst, "1.0.1", "main", depots).value_or(true) && ok;
  });
  const double estimate =
      timed([&] { ok = quarn::estimate_download(inst, depots).has_value() && ok; });
  const std::size_t peak = orvane::testing::status_kib("VmHWM:");
  std::printf(
      "state of %zu bytes, %zu files: version %.3f s, launch profiles rewritten %.3f s, "
      "unchanged-version test %.3f s, estimate %.3f s; peak %zu MiB over %zu MiB before%s\n",
      static_cast<std::size_t>(std::filesystem::file_size(dir / ".ovsync")), files, version,
      rewrite, adopt, estimate, (peak - std::min(peak, before)) / 1024, before / 1024,
      ok ? "" : " (a step did not answer as expected)");
  std::printf("SECONDS %.3f PEAK_MIB %zu\n", version + rewrite + adopt + estimate,
              (peak - std::min(peak, before)) / 1024);
  return ok ? 0 : 1;
}
