#pragma once

#include <cstdint>
#include <vector>

namespace orvane::manifest {

// Pixels row by row from the top, four bytes each: red, green, blue, alpha (not premultiplied).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace orvane::manifest
