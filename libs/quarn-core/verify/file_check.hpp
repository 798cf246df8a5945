#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/byte_buffer.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// What one file of the new version should be.
struct FileCheckInput {
  std::string relative_path;  // for progress and logs
  std::filesystem::path full_path;
  std::vector<Multihash> chunks;
  std::uint64_t size = 0;
  Multihash root_hash;
  std::uint32_t chunk_size = 0;
  // The from_hash of a usable patch for this file.
  std::optional<Multihash> patch_base_hash;

  // Chunk size in bounds and one digest per chunk_size bytes of `size`, rounded up.
  bool chunks_consistent() const;
};

// The verdict on the file on disk.
struct FileCheck {
  enum class Kind : std::uint8_t {
    up_to_date = 0,
    missing = 1,
    changed = 2,
    matches_patch_base = 3
  };
  Kind kind = Kind::missing;
  // changed: per chunk, 1 when the present file holds it intact at its place, else 0.
  std::vector<std::uint8_t> chunk_map;
  // matches_patch_base: the present file's whole content.
  orvane::platform::memory::ByteBuffer content;

  static FileCheck up_to_date() { return {Kind::up_to_date, {}, {}}; }
  static FileCheck missing() { return {Kind::missing, {}, {}}; }
  static FileCheck changed(std::vector<std::uint8_t> map) {
    return {Kind::changed, std::move(map), {}};
  }
  static FileCheck matches_patch_base(orvane::platform::memory::ByteBuffer content) {
    return {Kind::matches_patch_base, {}, std::move(content)};
  }

  bool operator==(const FileCheck&) const = default;
};

// True: stop as soon as possible.
using StopTest = std::function<bool()>;
// Asked before a patch candidate is read whole, with its length; false: it is not held in
// memory, and the file is checked by streaming instead (it can then be no patch base).
using HoldTest = std::function<bool(std::uint64_t bytes)>;

// Checks the file on disk against `input`, reading it once; every file-system failure becomes a
// verdict (missing, or changed with nothing kept). None when `stop` asked to stop. Blocking.
std::optional<FileCheck> check_file(const FileCheckInput& input, const StopTest& stop,
                                    const HoldTest& may_hold = {});

}  // namespace quarn
