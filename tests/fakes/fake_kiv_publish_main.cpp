// orvane-fake-kiv-publish: the registry's GraphQL endpoint and its upload store as one program,
// for benchmarks.
//
//   orvane-fake-kiv-publish --size BYTES [--part-size BYTES] [--delay-ms N]
//
// BeginPublish answers a single upload, or with --part-size a multipart plan of
// ceil(size / part size) part URLs "/part/<n>"; every PUT is held back --delay-ms after its body
// arrived; CompletePublish answers "listed". Bodies are hashed, not kept. Prints "registry <URL>"
// and "store <URL>" once it serves, and ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fakes/fake_registry_graphql.hpp"
#include "fakes/fake_upload_store.hpp"

int main(int argc, char** argv) {
  unsigned long long size = 0, part_size = 0;
  long delay = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--size") {
      size = std::stoull(v);
    } else if (a == "--part-size") {
      part_size = std::stoull(v);
    } else if (a == "--delay-ms") {
      delay = std::stol(v);
    } else {
      std::fprintf(stderr, "orvane-fake-kiv-publish: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  using orvane::testing::GraphQlAnswer;
  orvane::testing::FakeRegistryGraphQl registry;
  orvane::testing::FakeUploadStore store(false);
  store.delay_all(std::chrono::milliseconds(delay));
  if (part_size == 0) {
    registry.script("BeginPublish",
                    {GraphQlAnswer::begin_single("bench", store.url("/single?sig=1"))});
  } else {
    std::string parts = "[";
    const unsigned long long count = size / part_size + (size % part_size != 0 ? 1 : 0);
    for (unsigned long long n = 1; n <= count; ++n) {
      if (n > 1) parts += ',';
      parts += fmt::format(R"({{"partNumber":{},"url":"{}"}})", n,
                           store.url(fmt::format("/part/{}?sig=1", n)));
    }
    parts += "]";
    registry.script("BeginPublish", {GraphQlAnswer::begin_multipart(
                                        "bench", static_cast<long long>(part_size), parts)});
  }
  registry.script("CompletePublish",
                  {GraphQlAnswer::complete("bench", "com.bench.pkg", "1.0.0", "listed")});
  std::printf("registry %s\nstore %s\n", registry.base_url().c_str(), store.url("").c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
