/*
 * Works out a window's opening and minimum size within a monitor's work area.
 */
#include "manifest/window_fit.hpp"

#include <algorithm>

namespace orvane::manifest {

namespace {

int capped(double wanted, int area) {
  // The cast drops the fraction: 800.9 becomes 800.
  const int w = static_cast<int>(wanted);
  return area > 0 ? std::min(w, area) : w;
}

}  // namespace

WindowFit fit_to_work_area(const WindowSpec& spec, int area_width, int area_height) {
  WindowFit fit;
  fit.min_width = capped(spec.min_width.value_or(0), area_width);
  fit.min_height = capped(spec.min_height.value_or(0), area_height);
  // With width 800, minimum 1000 and area 900, both end at 900.
  fit.width = std::max(capped(spec.width, area_width), fit.min_width);
  fit.height = std::max(capped(spec.height, area_height), fit.min_height);
  return fit;
}

}  // namespace orvane::manifest
