// orvane-fake-cdn: the fake CDN as its own program, for benchmarks and a local sandbox.
//
//   orvane-fake-cdn --root DIR [--port N] [--latency-ms N] [--require-header NAME:VALUE]
//                   [--require-query NAME=VALUE] [--trace FILE]
//
// Prints "listening on <base URL>" once it serves, and ends on SIGTERM or SIGINT. With --trace,
// it then writes to FILE one line for each object request it had: when it arrived and when its
// answer was handed to the server to send, in microseconds of the system's monotonic clock (as
// a client's own trace gives them), its status and the client's port of its connection.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "fakes/fake_cdn.hpp"

int main(int argc, char** argv) {
  std::string root;
  std::string trace;
  int port = 0;
  long latency = 0;
  std::vector<std::pair<std::string, std::string>> headers, query;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--root") {
      root = v;
    } else if (a == "--port") {
      port = std::stoi(v);
    } else if (a == "--latency-ms") {
      latency = std::stol(v);
    } else if (a == "--trace") {
      trace = v;
    } else if (a == "--require-header" && v.find(':') != std::string::npos) {
      headers.emplace_back(v.substr(0, v.find(':')), v.substr(v.find(':') + 1));
    } else if (a == "--require-query" && v.find('=') != std::string::npos) {
      query.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    } else {
      std::fprintf(stderr, "orvane-fake-cdn: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "orvane-fake-cdn: --root is required\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before the server's threads start, so that they inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  orvane::testing::FakeCdn cdn(root, port);
  for (auto& [n, v] : headers) cdn.require_header(n, v);
  for (auto& [n, v] : query) cdn.require_query(n, v);
  cdn.set_latency(std::chrono::milliseconds(latency));
  std::printf("listening on %s\n", cdn.base_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  if (!trace.empty()) {
    auto requests = cdn.requests();
    std::erase_if(requests, [](const auto& r) { return r.path.starts_with("/manifests/"); });
    std::FILE* out = std::fopen(trace.c_str(), "w");
    if (out == nullptr) return 1;
    auto us = [](std::chrono::steady_clock::time_point t) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    for (const auto& r : requests) {
      // One that was never answered counts as answered at its arrival.
      const auto answered = r.answered < r.at ? r.at : r.answered;
      std::fprintf(out, "%lld %lld %d %d\n", us(r.at), us(answered), r.status, r.remote_port);
    }
    std::fclose(out);
  }
  return 0;
}
