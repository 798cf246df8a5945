/*
 * Turns a refusal into the sentence shown to the user. The kind picks the wording, and the kinds
 * that name a folder, a process or a missing item insert value, so whoever builds the error must
 * fill value to suit its kind.
 */
#include "launcher-core/project_delete/project_delete_error.hpp"

#include <fmt/format.h>

namespace orvane::core {

std::string ProjectDeleteError::message() const {
  using K = Kind;
  switch (kind) {
    case K::NotListed:
      return "Only a project in the projects list can be deleted.";
    case K::Missing:
      return "The folder is not there any more. Use Remove from list to take it off the list.";
    case K::Link:
      return "The project path is a link to another folder. Delete the link yourself if you no "
             "longer want it.";
    case K::NotAFolder:
      return "The project path is not a folder.";
    case K::DriveTop:
      return "This is the top of a drive or share, which is never deleted.";
    case K::HoldsKeptFolder:
      return fmt::format("This folder is or holds {}, which is never deleted.", value);
    case K::HoldsListedProject:
      return fmt::format(
          "This folder holds another project in the list, {}. Delete or remove that one first.",
          value);
    case K::OverlapsLauncherFolder:
      return fmt::format(
          "This folder overlaps {}, which the launcher uses, so it is never deleted.", value);
    case K::NotUnityProject:
      // value finishes the sentence, so it has to read as a noun phrase: "Assets folder" gives "it
      // has no Assets folder."
      return fmt::format("This is not a Unity project folder: it has no {}.", value);
    case K::LockfileInUse:
      return "The project is open in Unity (Temp/UnityLockfile is in use). Close the editor and "
             "try again.";
    case K::OpenInProcess:
      // The one message that uses pid: value "Unity" and pid 4242 give "open in Unity (process
      // 4242)".
      return fmt::format("The project is open in {} (process {}). Close it and try again.", value,
                         pid);
    case K::ConfirmMismatch:
      return fmt::format("Type the folder name, {}, exactly to confirm.", value);
  }
  // Each named kind returns above, so this is reached only by a value outside the enumeration. A
  // new kind needs its own case, or its message is empty.
  return {};
}

}  // namespace orvane::core
