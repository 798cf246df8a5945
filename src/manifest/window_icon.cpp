#include "manifest/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::manifest {

namespace {

// The picture on a grid of 32 units: a purple rounded square with a white ring in its middle.
constexpr double kGrid = 32.0;
constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr double kCorner = 7.0;
constexpr double kRingOuter = 9.0;
constexpr double kRingInner = 5.0;
constexpr std::uint8_t kPurple[3] = {124, 77, 255};

// Whether a point (in grid units) lies inside the rounded square that fills the icon.
bool in_tile(double x, double y) {
  const double half = kGrid / 2.0;
  const double qx = std::max(std::abs(x - half) - (half - kCorner), 0.0);
  const double qy = std::max(std::abs(y - half) - (half - kCorner), 0.0);
  return qx * qx + qy * qy <= kCorner * kCorner;
}

bool in_ring(double x, double y) {
  const double r = std::hypot(x - kGrid / 2.0, y - kGrid / 2.0);
  return r <= kRingOuter && r >= kRingInner;
}

}  // namespace

RgbaImage app_icon(std::uint32_t size) {
  RgbaImage image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
  const double unit = kGrid / size;
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      int tile = 0, ring = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) * unit;
          const double y = (py + (sy + 0.5) / kSamples) * unit;
          if (!in_tile(x, y)) continue;
          ++tile;
          if (in_ring(x, y)) ++ring;
        }
      }
      // White over purple by the ring's share of the tile's coverage; alpha is the tile's.
      const double white = tile == 0 ? 0.0 : static_cast<double>(ring) / tile;
      std::uint8_t* p = &image.rgba[(std::size_t{py} * size + px) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround(kPurple[c] + (255 - kPurple[c]) * white));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
    }
  }
  return image;
}

RgbaImage default_window_icon() {
  return app_icon(32);
}

}  // namespace orvane::manifest
