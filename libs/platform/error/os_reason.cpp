/*
 * Turns an error number into a phrase for a user, first from a fixed table and, for numbers not in
 * it, from the C library's text with its first letter lowered. Error codes take the same route
 * when their category holds errno values and otherwise give their own message unchanged.
 */
#include "platform/error/os_reason.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace orvane::platform {

namespace {

// Null means that the number has no phrase here, which sends os_reason to the system's text. The
// phrases are literals, so the pointer stays valid.
const char* in_words(int errnum) {
  switch (errnum) {
    case EROFS:
      return "the folder is read-only";
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "the disk quota is used up";
    case EACCES:
    case EPERM:
      return "permission was denied";
    case ENOENT:
      return "the file or folder does not exist";
    case ENOTDIR:
      return "a part of the path is a file, not a folder";
    case EISDIR:
      return "that is a folder, not a file";
    case EEXIST:
      return "something of that name is already there";
    case ENOTEMPTY:
      return "the folder is not empty";
    case ENAMETOOLONG:
      return "the name is too long";
    case ELOOP:
      return "the path has too many symbolic links";
    case EXDEV:
      return "it is on another drive";
    case EBUSY:
    case ETXTBSY:
      return "the file or folder is in use";
    case EMFILE:
    case ENFILE:
      return "too many files are open";
    case EIO:
      return "the disk could not be read or written";
    default:
      return nullptr;
  }
}

}  // namespace

std::string os_reason(int errnum) {
  if (const char* words = in_words(errnum)) return words;
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // "Invalid argument" becomes "invalid argument", in line with the phrases above. The inner cast
  // keeps tolower defined for bytes over 127.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string os_reason(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_reason(ec.value());
  }
  return ec.message();
}

}  // namespace orvane::platform
