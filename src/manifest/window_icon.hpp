#pragma once

#include <cstdint>

#include "manifest/rgba_image.hpp"

namespace orvane::manifest {

// The application mark, `size` pixels square: a purple rounded square holding a white ring. The
// installed icons of every size are drawn by this.
RgbaImage app_icon(std::uint32_t size);

// The 32 x 32 mark every window shows unless it sets its own.
RgbaImage default_window_icon();

}  // namespace orvane::manifest
