#pragma once

#include <filesystem>

namespace orvane::apps {

// Whether removing `dir` with everything under it would take more than one game's or cache's
// files: it is not an absolute path, or it is the root, the home folder, the launcher's library
// (the data root's and the chosen default install folder) or a folder that holds one of them.
// Both the path as written (normalised) and the path with its links resolved are checked.
bool holds_protected_folder(const std::filesystem::path& dir,
                            const std::filesystem::path& default_install_dir);

}  // namespace orvane::apps
