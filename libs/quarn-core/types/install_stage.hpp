#pragma once

#include <cstdint>
#include <string_view>

namespace quarn {

// The phase an install run announces, with the size of its work.
struct InstallStage {
  enum class Kind : std::uint8_t { verifying, cleaning, downloading, finalizing };
  Kind kind = Kind::verifying;
  std::uint64_t total_files = 0;   // verifying, cleaning (stale files), downloading
  std::uint64_t total_bytes = 0;   // downloading
  std::uint64_t total_chunks = 0;  // downloading

  static InstallStage verifying(std::uint64_t files) { return {Kind::verifying, files, 0, 0}; }
  static InstallStage cleaning(std::uint64_t files) { return {Kind::cleaning, files, 0, 0}; }
  static InstallStage downloading(std::uint64_t files, std::uint64_t bytes, std::uint64_t chunks) {
    return {Kind::downloading, files, bytes, chunks};
  }
  static InstallStage finalizing() { return {Kind::finalizing, 0, 0, 0}; }

  // The kind's name alone: "Verifying", "Cleaning", "Downloading", "Finalizing".
  std::string_view name() const;

  bool operator==(const InstallStage&) const = default;
};

}  // namespace quarn
