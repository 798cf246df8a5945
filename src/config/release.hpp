#pragma once

#include <string_view>

// What a launcher program records about its release: its version and how it was packaged. Both
// are compiled into the program from the build's settings (the project's version, the package
// type), in one unit of their own, so that a package and the program it carries always agree.
namespace orvane::config {

// The launcher's version, a semantic version ("0.6.37").
std::string_view release_version();
// "deb", "rpm" or "appimage" for a packaged release; empty for a developer build.
std::string_view release_bundle_type();

}  // namespace orvane::config
