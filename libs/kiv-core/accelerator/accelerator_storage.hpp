#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::json {
class Value;
}

namespace kiv::accelerator {

// One cache folder ("cachedb…") at the top of the storage folder.
struct CacheDirUsage {
  std::string name;  // display form
  std::string path;  // display form
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// What the storage folder holds. total = cache + log + other; cache = the sum over cache_dirs.
struct CacheUsage {
  std::uint64_t total_bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t log_bytes = 0;
  std::uint64_t other_bytes = 0;
  std::vector<CacheDirUsage> cache_dirs;  // by name, byte order
  std::uint64_t unreadable = 0;           // listings, entries or metadata that failed
};

struct VolumeSpace {
  std::string mount;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // available to unprivileged users
};

struct AcceleratorStorage {
  CacheUsage usage;
  std::optional<VolumeSpace> volume;
  std::optional<std::uint64_t> eviction_floor_bytes;
  std::uint64_t min_free_bytes = 0;
  std::uint64_t min_free_percent = 0;
};

// Walks the folder with an explicit stack; symbolic links are neither counted nor followed, and
// each entry's metadata is read once. Never fails: what cannot be read counts in `unreadable`.
CacheUsage measure_cache_usage(const std::filesystem::path& dir);

// The mounted volume that holds the folder: the longest mount point containing its canonical
// path (the later one of equal length). Only the candidate mounts are asked for their size.
std::optional<VolumeSpace> find_volume_space(const std::filesystem::path& dir);
// The same over a mount table's text (the format of /proc/self/mounts); for tests.
std::optional<VolumeSpace> find_volume_space_in(const std::filesystem::path& dir,
                                                const std::string& mount_table);

// max(min_free_bytes, total * min(percent, 100) / 100), the product saturating.
std::uint64_t eviction_floor(std::uint64_t min_free_bytes, std::uint64_t min_free_percent,
                             std::uint64_t total_bytes);

// The report for the status, thresholds from the configuration or the defaults.
AcceleratorStorage build_accelerator_storage(const std::filesystem::path& storage_dir,
                                             const orvane::platform::json::Value* config);

orvane::platform::json::Value storage_to_json(const AcceleratorStorage& storage);

}  // namespace kiv::accelerator
