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
  // The project's own download, upload and TLS switches, which linking sets to 1, 1 and 0; none
  // where the file has no such line (and in records written before they were kept).
  std::optional<bool> enable_download;
  std::optional<bool> enable_upload;
  std::optional<bool> enable_tls;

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
