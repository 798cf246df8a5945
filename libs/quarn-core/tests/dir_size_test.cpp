/*
 * Checks that dir_size adds up the regular files below a folder, counts a missing folder as zero
 * and reports an unreadable one as an error. A link is followed when it is the folder asked for,
 * but not when met during the walk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "quarn-core/fs/dir_size.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(DirSize, SumsRegularFilesAndIgnoresLinks) {
  TempDir dir;
  write_file(dir / "a", std::string(100, 'x'));
  write_file(dir / "sub/b", std::string(23, 'x'));
  write_file(dir / "sub/deeper/c", "");
  // Stays outside the walked folder: following the link to it would add 5000 to the expected 100 +
  // 23 + 0 = 123.
  write_file(dir / "big-elsewhere", std::string(5000, 'x'));
  std::filesystem::create_directory(dir / "walked");
  std::filesystem::rename(dir / "a", dir / "walked/a");
  std::filesystem::rename(dir / "sub", dir / "walked/sub");
  std::filesystem::create_symlink(dir / "big-elsewhere", dir / "walked/link-to-file");
  // Points back at the parent of the walked folder, so a walk that followed it would run in a
  // circle.
  std::filesystem::create_directory_symlink(dir.path(), dir / "walked/link-to-dir");
  auto size = quarn::dir_size(dir / "walked");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 123u);
}

TEST(DirSize, MissingAndEmptyFolders) {
  TempDir dir;
  EXPECT_EQ(quarn::dir_size(dir / "missing"), 0u);
  std::filesystem::create_directory(dir / "empty");
  EXPECT_EQ(quarn::dir_size(dir / "empty"), 0u);
  // The folder itself may be reached through a link.
  write_file(dir / "real/f", "1234");
  std::filesystem::create_directory_symlink(dir / "real", dir / "via-link");
  EXPECT_EQ(quarn::dir_size(dir / "via-link"), 4u);
}

TEST(DirSize, AnUnreadableSubfolderIsAnError) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  write_file(dir / "top/locked/f", "x");
  ::chmod((dir / "top/locked").c_str(), 0);
  // Root ignores permission bits, so the walk runs without privileges. The lambda returns 0 when
  // dir_size fails, the outcome wanted here.
  const int code = orvane::testing::run_unprivileged([&] {
    auto size = quarn::dir_size(dir / "top");
    return size ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "the walk must fail on the unreadable folder";
}
