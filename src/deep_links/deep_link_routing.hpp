#pragma once

#include <span>
#include <string>
#include <vector>

namespace orvane {
struct AppState;
class DeepLinkIntake;
}  // namespace orvane

namespace orvane::deep_links {

// Routes links a running launcher receives (from a second start or from the desktop).
void handle_deep_links(AppState& state, const std::vector<std::string>& urls);

// Listens for later links, then handles the links of this start. Sign-in callbacks given at
// start are dropped: no sign-in can be in flight in a process that has just started.
void setup_deep_links(AppState& state, DeepLinkIntake& intake, std::span<const std::string> args);

// Makes the launcher the desktop's handler of its URL scheme when it is not already. Where the
// launcher's package declares the scheme in its own desktop entry (a Debian or RPM package), no
// handler of the launcher's own is written, and one written earlier goes when it starts this
// program or one that is not there.
void register_deep_link_scheme(const std::string& program, bool package_declares_scheme);

}  // namespace orvane::deep_links
