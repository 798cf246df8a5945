#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::platform::xdg {

// One of the XDG user directories ("DOCUMENTS", "DESKTOP", "DOWNLOAD", ...), as
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs) names it: a value written
// "$HOME/..." is taken relative to the home folder, an absolute one as it is. Read afresh on
// every call; none when the file or the entry is missing, or the home folder is not known for a
// "$HOME" value.
std::optional<std::filesystem::path> user_dir(std::string_view name);

}  // namespace orvane::platform::xdg
