#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform::json {
class Value;
}

namespace kiv::accelerator {

// The local Accelerator's counters from its /metrics page.
struct AcceleratorMetrics {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t connects = 0;
  std::uint64_t evicted_files = 0;
  std::uint64_t evicted_bytes = 0;

  bool operator==(const AcceleratorMetrics&) const = default;
};

// Prometheus text: label sets of one metric add up; comments, unknown names and unreadable values
// are skipped. A sample may carry a time stamp after its value.
AcceleratorMetrics parse_accelerator_metrics(std::string_view text);

// GET http://127.0.0.1:{port}/metrics within 3 seconds; none for any failure, a status outside
// 2xx or a body that is not the Accelerator's.
std::optional<AcceleratorMetrics> fetch_accelerator_metrics(std::uint16_t port);

orvane::platform::json::Value metrics_to_json(const AcceleratorMetrics& metrics);

}  // namespace kiv::accelerator
