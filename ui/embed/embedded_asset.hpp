#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::ui {

// One file of a packed web folder, as the build stored it in the program image.
struct EmbeddedAsset {
  std::string_view path;                 // "/index.html": the file's place in the folder
  std::span<const std::uint8_t> stored;  // one Brotli stream
  std::uint64_t plain_size = 0;          // bytes once decompressed
};

// The interface's files, sorted by path in byte order. Built from ui/dist, or from the
// placeholder page when the interface has not been built.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace orvane::ui
