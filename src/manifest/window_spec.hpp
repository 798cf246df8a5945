#pragma once

#include <optional>
#include <string>

namespace orvane::manifest {

// A window the host creates at start-up. Sizes are logical (device-independent) pixels.
struct WindowSpec {
  std::string label;  // how code and the interface permissions find the window
  std::string page;   // served from the embedded assets
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool centered = false;
  // Without decorations the page draws its own title bar, window buttons and drag region.
  bool decorations = true;
  bool visible = true;  // shown as soon as it is created
};

}  // namespace orvane::manifest
