#include "manifest/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::manifest {

namespace {

constexpr std::uint32_t kSize = 32;
constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr double kCorner = 7.0;
constexpr double kRingOuter = 9.0;
constexpr double kRingInner = 5.0;
constexpr std::uint8_t kPurple[3] = {124, 77, 255};

// Whether a point lies inside the rounded square that fills the icon.
bool in_tile(double x, double y) {
  const double half = kSize / 2.0;
  const double qx = std::max(std::abs(x - half) - (half - kCorner), 0.0);
  const double qy = std::max(std::abs(y - half) - (half - kCorner), 0.0);
  return qx * qx + qy * qy <= kCorner * kCorner;
}

bool in_ring(double x, double y) {
  const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0);
  return r <= kRingOuter && r >= kRingInner;
}

}  // namespace

RgbaImage default_window_icon() {
  RgbaImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  for (std::uint32_t py = 0; py < kSize; ++py) {
    for (std::uint32_t px = 0; px < kSize; ++px) {
      int tile = 0, ring = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          if (!in_tile(x, y)) continue;
          ++tile;
          if (in_ring(x, y)) ++ring;
        }
      }
      // White over purple by the ring's share of the tile's coverage; alpha is the tile's.
      const double white = tile == 0 ? 0.0 : static_cast<double>(ring) / tile;
      std::uint8_t* p = &image.rgba[(py * kSize + px) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround(kPurple[c] + (255 - kPurple[c]) * white));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
    }
  }
  return image;
}

}  // namespace orvane::manifest
