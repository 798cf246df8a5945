#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::updates {

// One file of the plan an update announces before it starts.
struct PlanEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t chunks = 0;
  std::uint32_t chunk_size = 0;
  bool expected_changed = false;

  bool operator==(const PlanEntry&) const = default;
};

// The payload of the update-progress event, written as one object whose "kind" comes first.
struct InstallProgress {
  struct Plan {
    std::vector<PlanEntry> files;
    std::vector<std::string> removed;
  };
  struct FileCleaned {
    std::string path;
  };
  struct Stage {
    std::string stage;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_chunks = 0;
  };
  struct FileVerified {
    std::string path;
  };
  struct FileStarted {
    std::string path;
    std::uint64_t file_size = 0;
    std::uint64_t chunk_count = 0;
  };
  struct PatchStarted {
    std::string path;
    std::uint64_t bytes = 0;
  };
  struct PatchProgress {
    std::string path;
    std::uint64_t bytes_done = 0;
    std::uint64_t total_bytes = 0;
  };
  struct Chunk {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_done = 0;
    std::string source;
  };
  struct Network {
    std::uint64_t bytes_received = 0;
    // While the downloads fail with no byte arriving: for how long, and in how long the next
    // try comes (none while one is under way).
    struct Unreachable {
      std::uint64_t for_ms = 0;
      std::optional<std::uint64_t> next_try_in_ms;
    };
    std::optional<Unreachable> unreachable = std::nullopt;
  };
  struct FileCompleted {
    std::string path;
  };
  struct FileSkipped {
    std::string path;
    std::string reason;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_done = 0;
  };
  struct FileQuarantined {
    std::string path;
    std::string error;
  };

  std::variant<Plan, FileCleaned, Stage, FileVerified, FileStarted, PatchStarted, PatchProgress,
               Chunk, Network, FileCompleted, FileSkipped, FileQuarantined>
      value;

  platform::json::Value to_json() const;
};

platform::json::Value plan_entry_json(const PlanEntry& e);

}  // namespace orvane::updates
