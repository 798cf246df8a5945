#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::accelerator {

// A project's own cache-server values from before the launcher linked it.
struct PreviousSettings {
  std::uint32_t mode = 0;
  std::string endpoint;
  std::string namespace_prefix;
  std::optional<bool> import_result_caching;

  bool operator==(const PreviousSettings&) const = default;
};

// One project whose editor settings the launcher changed.
struct LinkedProject {
  std::string endpoint;
  std::string namespace_prefix;
  std::optional<PreviousSettings> previous;

  bool operator==(const LinkedProject&) const = default;
};

}  // namespace kiv::accelerator
