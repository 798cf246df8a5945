#pragma once

#include <filesystem>

namespace orvane::apps {

// Whether the install folder of a game without install state holds anything: the files of an
// install that did not finish, which the game page offers to resume. The update check and a
// refused launch both tell "resume" from "install" by this one rule.
bool holds_unfinished_install(const std::filesystem::path& install_dir);

}  // namespace orvane::apps
