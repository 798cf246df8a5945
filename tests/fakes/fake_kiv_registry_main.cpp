// orvane-fake-kiv-registry: the fake package repository as its own program, for benchmarks and
// a local sandbox.
//
//   orvane-fake-kiv-registry --root DIR [--port N] [--also-on 127.0.0.2] [--log FILE]
//
// Serves the listing files under DIR with ETags (304 on a matching If-None-Match), prints
// "listening on <base URL>" once it serves, and ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_kiv_registry.hpp"

int main(int argc, char** argv) {
  std::string root, log;
  int port = 0;
  std::vector<std::string> also;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--root") {
      root = v;
    } else if (a == "--port") {
      port = std::stoi(v);
    } else if (a == "--also-on") {
      also.push_back(v);
    } else if (a == "--log") {
      log = v;
    } else {
      std::fprintf(stderr, "orvane-fake-kiv-registry: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "orvane-fake-kiv-registry: --root is required\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  orvane::testing::FakeKivRegistry fake(root, port, also);
  if (!log.empty()) fake.log_to(log);
  std::printf("listening on %s\n", fake.base_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
