#pragma once

#include "manifest/window_spec.hpp"

namespace orvane::manifest {

// The size a window opens at and the smallest it can be made, in logical pixels.
struct WindowFit {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The window's size and minimum from its spec, each capped by the work area of the monitor it
// opens on (the monitor less its panels), so that a small screen, or a large one at a high
// scale, holds the whole window. A work area that is not known (0) caps nothing.
WindowFit fit_to_work_area(const WindowSpec& spec, int area_width, int area_height);

}  // namespace orvane::manifest
