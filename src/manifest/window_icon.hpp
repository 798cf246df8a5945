#pragma once

#include "manifest/rgba_image.hpp"

namespace orvane::manifest {

// The 32 x 32 application mark every window shows unless it sets its own: a purple rounded
// square holding a white ring.
RgbaImage default_window_icon();

}  // namespace orvane::manifest
