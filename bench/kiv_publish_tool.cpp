// kiv_publish_tool: publish_package as a command, timed by kiv_publish_bench.sh.
//
//   kiv_publish_tool <registry base URL> <archive>
//
// Prints "seconds S" (the whole publish), "hash_seconds H" (one SHA-256 pass over the archive,
// as the publish makes before BeginPublish) and "peak_rss_kib K".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "kiv-core/registry/publish.hpp"
#include "platform/hash/sha256.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kiv_publish_tool <registry base URL> <archive>\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto h0 = Clock::now();
  {
    std::ifstream in(argv[2], std::ios::binary);
    orvane::platform::hash::Sha256 hash;
    std::string buf(65536, '\0');
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      hash.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    }
    (void)hash.finalize();
  }
  const double hash_seconds = std::chrono::duration<double>(Clock::now() - h0).count();

  const kiv::RegistryClient client = kiv::new_registry_client(
      argv[1], std::make_shared<kiv::StaticCredential>(kiv::bearer_header("bench")));
  kiv::PublishRequest request;
  request.client = &client;
  request.name = "com.bench.pkg";
  request.version = "1.0.0";
  request.archive = argv[2];
  request.manifest = R"({"name":"com.bench.pkg","version":"1.0.0"})";
  const auto t0 = Clock::now();
  auto r = kiv::publish_package(request);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "kiv_publish_tool: %s\n", r.error().message().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.4f\nhash_seconds %.4f\npeak_rss_kib %ld\n", seconds, hash_seconds,
              usage.ru_maxrss);
  return 0;
}
