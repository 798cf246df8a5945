#pragma once

#include <filesystem>
#include <string>

#include "quarn-core/error/content_error.hpp"

namespace orvane::updates {

// The text a failed install run ends its task with. The file system's own failures are told as
// such, with the reason in words: a full disk, a read-only one, files the install folder does
// not let the launcher write. Files given up for other reasons get the quarantine text, every
// other engine error "updater.update: {}".
std::string describe_run_failure(const quarn::ContentError& error,
                                 const std::filesystem::path& install_dir);

}  // namespace orvane::updates
