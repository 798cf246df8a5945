/*
 * Checks the words that os_reason gives for a system failure, whether it arrives as a bare errno
 * number or as a std::error_code.
 */
#include "platform/error/os_reason.hpp"

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(OsReason, SaysTheCommonFailuresInWords) {
  const struct {
    int errnum;
    const char* words;
  } cases[] = {
      {EROFS, "the folder is read-only"},
      {ENOSPC, "the disk is full"},
      {EACCES, "permission was denied"},
      {EPERM, "permission was denied"},
      {ENOTDIR, "a part of the path is a file, not a folder"},
      // Anything else: the system's own text, as the middle of a sentence.
      {EPROTO, "protocol error"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_reason(c.errnum), c.words) << c.errnum;
  // The first code is of the generic category and the second of the system one; both must give the
  // same words as the plain number.
  EXPECT_EQ(os_reason(std::make_error_code(std::errc::read_only_file_system)),
            "the folder is read-only");
  EXPECT_EQ(os_reason(std::error_code(ENOSPC, std::system_category())), "the disk is full");
}

}  // namespace
}  // namespace orvane::platform
