#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

// A Unity Accelerator agent as the launcher sees it, on 127.0.0.1: a cache protocol port that
// takes TCP connections (and closes them), and a web port whose /metrics answers Prometheus text
// as scripted. Records the web requests it got.
class FakeAcceleratorAgent {
 public:
  struct WebRequest {
    std::string path;
    std::string user_agent;
  };

  FakeAcceleratorAgent();
  FakeAcceleratorAgent(const FakeAcceleratorAgent&) = delete;
  FakeAcceleratorAgent& operator=(const FakeAcceleratorAgent&) = delete;
  ~FakeAcceleratorAgent();

  std::uint16_t protobuf_port() const;
  std::uint16_t http_port() const;
  // What /metrics answers from now on (200 with a few uta_agent_ counters at first).
  void set_metrics(int status, std::string body);
  std::vector<WebRequest> requests() const;
  // Connections the cache port took.
  int connections() const;

  // A configuration naming both ports, as the agent writes its unity-accelerator.cfg.
  std::string config_json() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
