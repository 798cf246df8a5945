// The package manager's listing work as a command, for bench/kiv_listing_bench.sh.
//
//   kiv_listing_tool generate MIB VERSIONS FILE   a listing of about MIB MiB with VERSIONS versions
//   kiv_listing_tool parse FILE                    parse_listing once: seconds and memory
//   kiv_listing_tool collect HOME REGISTRY N        collect_listings over the built-in index and
//                                                  N repositories REGISTRY/l{i}.json
//   kiv_listing_tool fetch HOME URL                 refresh_listing of one repository through the
//                                                  cache under HOME: seconds and memory
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>

#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/listing.hpp"
#include "kiv-core/repo/listing_fetch.hpp"

namespace {

long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  }
  return 0;
}

// The seconds since `start`, the versions read, and the peak memory grown since `before`.
int report(const kiv::Listing& listing, std::chrono::steady_clock::time_point start,
           std::size_t document, long before) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t versions = 0;
  for (const auto& [_, v] : listing.packages) versions += v.size();
  const long peak = rss_kib("VmHWM:");
  std::printf("seconds %.3f\nversions %zu\ndocument_kib %zu\npeak_growth_kib %ld\n", seconds,
              versions, document / 1024, peak - before);
  return 0;
}

// Versions with what real listings carry: a description, an author, dependencies of both kinds,
// a download URL, a digest, a publisher and a date; versions larger than that carry samples
// (members that only the package's own tools read), as real package manifests do.
int generate(double mib, long versions, const char* file) {
  const auto target = static_cast<std::size_t>(mib * 1024 * 1024);
  const long packages = std::max(1L, versions / 20);
  std::mt19937_64 rng(7);
  std::string out =
      R"({"name": "Bench", "id": "com.bench", "url": "https://r.test/index.json", "kiv": {"spec": 1}, "packages": {)";
  long written = 0;
  const std::size_t per_version = target / static_cast<std::size_t>(versions);
  for (long p = 0; p < packages && written < versions; ++p) {
    if (p > 0) out += ',';
    const std::string name = fmt::format("com.bench.package{}", p);
    out += fmt::format(R"("{}": {{"versions": {{)", name);
    for (long v = 0; v < versions / packages && written < versions; ++v, ++written) {
      if (v > 0) out += ',';
      const std::string ver = fmt::format("1.{}.{}", v / 10, v % 10);
      std::string item = fmt::format(
          R"("{1}":{{"name":"{0}","version":"{1}","displayName":"Package {2}","description":"Tools for scenes {2}.",)"
          R"("author":{{"name":"Author {2}"}},"dependencies":{{"com.unity.mathematics":"1.2.6"}},)"
          R"("kivDependencies":{{"com.bench.package{3}":"^1.0.0"}},"url":"https://cdn.r.test/{0}-{1}.zip",)"
          R"("zipSHA256":"{4:016x}{5:016x}{4:016x}{5:016x}","size":{6},"publishedAt":"2025-01-31T09:30:00Z",)"
          R"("publisher":{{"id":"p{2}","handle":"p{2}","verified":true}})",
          name, ver, p, (p + 1) % packages, rng(), rng(), rng() % 100000000);
      if (item.size() + 40 < per_version) {
        item += R"(,"samples":[)";
        for (int k = 0; item.size() + 100 < per_version; ++k) {
          item += fmt::format(
              R"({}{{"displayName":"Sample {}","description":"A scene that shows one part.","path":"Samples~/S{}"}})",
              k == 0 ? "" : ",", k, k);
        }
        item += "]";
      }
      item += "}";
      out += item;
    }
    out += "}}";
  }
  out += "}}";
  std::ofstream(file, std::ios::binary) << out;
  std::printf("%s: %.1f MiB, %ld versions in %ld packages\n", file,
              static_cast<double>(out.size()) / 1048576.0, written, packages);
  return 0;
}

int parse(const char* file) {
  const long before = rss_kib("VmRSS:");
  std::string text;
  {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    text.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::size_t document = text.size();
  const auto start = std::chrono::steady_clock::now();
  // The text moves in, as a fetched body does: the listing's raw members are places in it.
  auto listing = kiv::parse_listing(std::move(text));
  if (!listing) {
    std::fprintf(stderr, "%s\n", listing.error().message().c_str());
    return 1;
  }
  return report(*listing, start, document, before);
}

int collect(const char* home, const char* registry, int n) {
  kiv::Config config;
  for (int i = 0; i < n; ++i) {
    kiv::RepoConfig r;
    r.url = fmt::format("{}/l{}.json", registry, i);
    config.repositories.push_back(std::move(r));
  }
  const auto ctx = kiv::new_kiv_context(home, std::move(config), registry);
  auto got = kiv::collect_listings(ctx, {});
  for (const auto& w : got.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  return got.listings.size() == static_cast<std::size_t>(n + 1) ? 0 : 1;
}

// One repository's listing through the cache, as a refresh does it: the reply received, parsed
// and written to the cache (or, when the cache is current, the cached copy read and parsed).
int fetch(const char* home, const char* url) {
  const long before = rss_kib("VmRSS:");
  const auto ctx = kiv::new_kiv_context(home, {}, "http://127.0.0.1:9");
  const auto fetcher = kiv::new_listing_fetcher(ctx, nullptr);
  kiv::ListingSource source;
  source.url = url;
  const auto start = std::chrono::steady_clock::now();
  auto got = kiv::refresh_listing(fetcher, source);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().message().c_str());
    return 1;
  }
  return report(*got->listing, start, got->listing->document->size(), before);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5)
    return generate(std::stod(argv[2]), std::stol(argv[3]), argv[4]);
  if (mode == "parse" && argc == 3) return parse(argv[2]);
  if (mode == "collect" && argc == 5) return collect(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "fetch" && argc == 4) return fetch(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: kiv_listing_tool generate MIB VERSIONS FILE | parse FILE | collect HOME "
               "REGISTRY N | fetch HOME URL\n");
  return 2;
}
