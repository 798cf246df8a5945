// Bytes an update fetches from a depot whose chunks repeat (within a file, across files and
// across depots), with each chunk fetched once for all its places and with every place fetching
// its own, beside the update's download estimate. Runs the install run against the fake CDN on
// 127.0.0.1 with depots of the depot builder; it reports, it never fails a build.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "depot_builder.hpp"
#include "fakes/fake_cdn.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/download_estimate.hpp"

namespace {

namespace fs = std::filesystem;
// The builder cuts files at this size, the client is created with it and main works out chunk
// lengths from it, so the three uses have to agree.
constexpr std::uint32_t kChunk = 64 * 1024;

// Fills n bytes from a xorshift generator, so one seed gives the same bytes on each run and the
// blocks neither repeat by chance nor shrink much under zstd. The + 1 gives seed 0 a state of 1; a
// state of zero would stay zero.
std::string noise(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// Writes the files to a tree, has the depot builder publish it under `cdn`, and returns the depot
// in the form the install run takes. A build error is thrown.
quarn::LoadedDepot publish(const fs::path& work, const fs::path& cdn, const std::string& id,
                           const std::map<std::string, std::string>& files,
                           const std::string& version) {
  // Id and version are both in the folder name, so version 2 of depot 1 does not pick up the
  // readme.txt of version 1.
  const fs::path tree = work / ("tree-" + id + "-" + version);
  for (const auto& [rel, bytes] : files) {
    fs::create_directories((tree / rel).parent_path());
    std::FILE* f = std::fopen((tree / rel).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  depot_builder::BuildOptions o;
  o.tree = tree;
  o.out = cdn;
  o.depot_id = id;
  o.version = version;
  o.chunk_size = kChunk;
  o.zstd_level = 1;
  for (std::size_t i = 0; i < o.kek.size(); ++i) o.kek[i] = static_cast<std::uint8_t>(i + 3);
  auto built = depot_builder::build_depot(o);
  if (!built) throw std::runtime_error(built.error());
  quarn::LoadedDepot d;
  d.depot_id = id;
  d.manifest = built->manifest;
  // Both keys are derived from the same o.kek the builder was given; with another one they would
  // not belong to the published chunks.
  d.chunk_key = quarn::derive_chunk_kek(o.kek);
  d.patch_key = quarn::derive_patch_kek(o.kek);
  return d;
}

// The first two count chunk requests only, while `wire` is the client's own counter of received
// bytes over the whole run.
struct Fetched {
  std::uint64_t objects = 0, plaintext = 0, wire = 0;
};

// Installs `from` into an emptied folder, then measures the run that takes it to `to`. `share`
// applies to both runs.
Fetched update(orvane::testing::FakeCdn& cdn, const fs::path& dir,
               const std::vector<quarn::LoadedDepot>& from,
               const std::vector<quarn::LoadedDepot>& to, bool share,
               const std::map<std::string, std::uint64_t>& lengths) {
  fs::remove_all(dir);
  auto run = [&](const std::vector<quarn::LoadedDepot>& depots) {
    // A new client for each run, so the counter returned below covers that run alone.
    auto client = quarn::CdnClient::create(cdn.base_url(), kChunk, "orvane-launcher/bench");
    const auto inst = quarn::new_installation(dir, quarn::Platform::linux);
    quarn::RunTuning tuning;
    tuning.share_chunks = share;
    auto r = quarn::install_depots(inst, depots, **client, "v", "bench", "main", tuning);
    if (!r) throw std::runtime_error(r.error().message());
    return (*client)->received_bytes()->load();
  };
  run(from);
  // Done between the two runs, so that the requests read below belong to the update and not to the
  // first install.
  cdn.clear();
  Fetched f;
  f.wire = run(to);
  for (const auto& r : cdn.requests_under("/depot/")) {
    if (r.path.find("/c/") == std::string::npos) continue;
    ++f.objects;
    // at() throws for a path that is not in `lengths`. A chunk requested twice is counted twice,
    // which is how the repeated fetches show up.
    f.plaintext += lengths.at(r.path);
  }
  return f;
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / fmt::format("repeated-chunks-{}", ::getpid());
  fs::create_directories(work / "cdn");
  orvane::testing::FakeCdn cdn(work / "cdn");
  // 64 distinct chunks, each placed on average four times over two files of one depot and a
  // file of a second depot.
  std::vector<std::string> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(noise(kChunk, 100 + i));
  std::string a, b, c;
  // 7 and 64 have no common factor, so 128 steps place each block exactly twice. The next two
  // lines add 96 and 32 places: 256 in all, or 4 for each of the 64 blocks.
  for (int i = 0; i < 128; ++i) a += blocks[(i * 7) % 64];
  for (int i = 0; i < 96; ++i) b += blocks[(i * 5 + 3) % 64];
  for (int i = 0; i < 32; ++i) c += blocks[(i * 3 + 1) % 64];
  const auto v1 = publish(work, work / "cdn", "1", {{"readme.txt", "1.0"}}, "1");
  const auto v2a = publish(work, work / "cdn", "1", {{"data/a.pak", a}, {"data/b.pak", b}}, "2");
  const auto v2b = publish(work, work / "cdn", "2", {{"dlc/c.pak", c}}, "2");
  std::map<std::string, std::uint64_t> lengths;
  std::uint64_t places = 0;
  for (const auto* d : {&v2a, &v2b}) {
    for (const auto& f : d->manifest.files) {
      for (std::size_t k = 0; k < f.chunks.size(); ++k) {
        // The last chunk of a file may be short: at 100 KiB, chunk 1 has min(64, 100 - 64) = 36
        // KiB. The files here are whole multiples of kChunk.
        lengths[quarn::format_chunk_path(d->depot_id, f.chunks[k])] =
            std::min<std::uint64_t>(kChunk, f.size - k * kChunk);
        ++places;
      }
    }
  }

  const fs::path dir = work / "game";
  // Leaves v1 installed in `dir` for the estimate below. `lengths` knows only the chunks of
  // version 2, so this call relies on the second run requesting no chunk.
  update(cdn, dir, {v1}, {v1}, true, lengths);
  const auto estimate =
      quarn::estimate_download(quarn::new_installation(dir, quarn::Platform::linux), {v2a, v2b});
  // Each call empties `dir` and installs v1 again, so both measurements start from the same state,
  // and the estimate has to be taken before them.
  const Fetched before = update(cdn, dir, {v1}, {v2a, v2b}, false, lengths);
  const Fetched after = update(cdn, dir, {v1}, {v2a, v2b}, true, lengths);
  fmt::print("depot with repeated chunks: {} chunk places, {} distinct chunks of {} KiB\n", places,
             blocks.size(), kChunk / 1024);
  fmt::print("estimate of the update:          {:>10} bytes of chunks\n",
             estimate ? estimate->chunk_bytes : 0);
  for (const auto& [name, f] : {std::pair{"every place fetches (before)", before},
                                std::pair{"fetched once (after)", after}}) {
    fmt::print("{:<32} {:>10} bytes of chunks in {:>4} objects, {:>10} bytes on the wire\n", name,
               f.plaintext, f.objects, f.wire);
  }
  // A failed estimate prints "no" here and 0 bytes above; the exit code stays 0 either way.
  fmt::print("after == estimate: {}\n",
             estimate && after.plaintext == estimate->chunk_bytes ? "yes" : "no");
  fs::remove_all(work);
  return 0;
}
