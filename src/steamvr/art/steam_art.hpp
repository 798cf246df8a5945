#pragma once

#include <string_view>

// The launcher's own artwork for SteamVR's and Steam's libraries, drawn at build time.
namespace orvane::steamvr::art {

// PNG 460 x 215, 8-bit RGB, 156,104 bytes: SteamVR's library image and Steam's wide grid picture.
std::string_view library_image();
std::string_view grid_portrait();  // PNG 600 x 900
std::string_view grid_hero();      // JPEG 1920 x 620
std::string_view grid_logo();      // PNG with alpha 1200 x 191
std::string_view grid_icon();      // PNG with alpha 512 x 512

}  // namespace orvane::steamvr::art
