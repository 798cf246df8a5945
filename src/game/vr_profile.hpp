#pragma once

#include <string>

#include "quarn-core/manifest/game_config.hpp"

namespace orvane::game {

// The id followed directly by the name, lower-cased, with every white-space character removed.
std::string profile_mention_text(const quarn::LaunchProfile& profile);

// Whether the profile starts the game in VR: its mention text holds "openxr", "openvr" or
// "steamvr", or "id name" in lower case has a word (a run of ASCII letters and digits) that is
// exactly "vr" or "xr".
bool is_vr_profile(const quarn::LaunchProfile& profile);

}  // namespace orvane::game
