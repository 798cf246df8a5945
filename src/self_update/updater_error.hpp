#pragma once

#include <string>

namespace orvane::self_update {

// A failure of the updater's routines (building it, the feed check, the download, the signature
// check, the install). `message` is the text the self-update commands report as it is.
struct UpdaterError {
  enum class Kind {
    general,
    // The feed names none of the platform keys this build tries; the check turns it into
    // nothing newer.
    platform_missing,
    // The build does not pass its signature check: the key or signature cannot be read, the
    // signature does not verify, or it was made for another version.
    signature,
    // No one could be asked for an administrator's password; the message gives the command
    // that installs the build, which is kept for it.
    needs_administrator,
  };
  Kind kind = Kind::general;
  std::string message;
};

inline UpdaterError updater_error(std::string message) {
  return UpdaterError{UpdaterError::Kind::general, std::move(message)};
}

}  // namespace orvane::self_update
