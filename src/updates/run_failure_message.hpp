#pragma once

#include <filesystem>
#include <string>

#include "quarn-core/error/content_error.hpp"

namespace orvane::updates {

// The text a failed install run ends its task with. The file system's own failures are told as
// such, with the reason in words: a full disk (or one that says so with room left), a read-only
// one, a disk that failed, files the install folder does not let the launcher write, a path the
// system cannot take there. So are a download server that went away and files it did not send.
// Files given up for other reasons get the quarantine text, every other engine error
// "updater.update: {}".
std::string describe_run_failure(const quarn::ContentError& error,
                                 const std::filesystem::path& install_dir);

}  // namespace orvane::updates
