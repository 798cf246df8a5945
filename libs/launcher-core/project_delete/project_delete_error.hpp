#pragma once

#include <cstdint>
#include <string>

namespace orvane::core {

// Why a project may not be deleted; the message is the whole text the interface shows.
struct ProjectDeleteError {
  enum class Kind {
    NotListed,
    Missing,
    Link,
    NotAFolder,
    DriveTop,
    HoldsKeptFolder,         // value: the kept folder, as listed
    HoldsListedProject,      // value: the other project, as listed
    OverlapsLauncherFolder,  // value: the launcher's folder, as listed
    NotUnityProject,         // value: what is missing
    LockfileInUse,
    OpenInProcess,    // value: the process's name; pid
    ConfirmMismatch,  // value: the folder's name
  };
  Kind kind;
  std::string value;
  std::uint32_t pid = 0;

  std::string message() const;
  bool operator==(const ProjectDeleteError&) const = default;
};

}  // namespace orvane::core
