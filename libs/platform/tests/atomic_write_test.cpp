/*
 * Runs write_file_atomic on real files in a temporary directory. The tests check that a write
 * creates missing parent folders, replaces a file or a symlink, cleans up after itself and names
 * the stage at which it failed. The last one checks the form of the names from unique_name.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace fs = orvane::platform::fs;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(AtomicWrite, ReplacesAndLeavesNothingBehind) {
  TempDir dir;
  const auto target = dir / "sub/deeper/settings.json";
  ASSERT_TRUE(fs::write_file_atomic(target, "one"));
  ASSERT_TRUE(fs::write_file_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  // One entry shows both that the second write replaced the first and that no temporary file
  // stayed beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, ReplacesASymlinkInsteadOfWritingThroughIt) {
  TempDir dir;
  write_file(dir / "elsewhere", "keep");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "target");
  ASSERT_TRUE(fs::write_file_atomic(dir / "target", "new"));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "target"));
  EXPECT_EQ(read_file(dir / "target"), "new");
}

TEST(AtomicWrite, ReportsTheFailingStage) {
  TempDir dir;
  using Stage = fs::AtomicWriteError::Stage;
  // A regular file stands where a folder is needed, so creating file/inner fails.
  write_file(dir / "file", "x");
  auto below_file = fs::write_file_atomic(dir / "file/inner/x.json", "{}");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().stage, Stage::create_dir);

  // The root path has no file name to write to.
  auto no_name = fs::write_file_atomic("/", "{}");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().stage, Stage::no_parent);

  // A file cannot be renamed onto a directory, so the failure comes only at the rename.
  std::filesystem::create_directory(dir / "target-is-dir");
  write_file(dir / "target-is-dir/child", "x");
  auto onto_dir = fs::write_file_atomic(dir / "target-is-dir", "{}");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().stage, Stage::rename);
  // The iterator does not descend: the two entries are file and target-is-dir.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2) << "the temporary file must be removed";
}

TEST(AtomicWrite, UniqueNamesDiffer) {
  EXPECT_NE(fs::unique_name(".a", ".tmp"), fs::unique_name(".a", ".tmp"));
  const std::string n = fs::unique_name(".settings.json", ".tmp");
  EXPECT_TRUE(n.starts_with(".settings.json.")) << n;
  EXPECT_TRUE(n.ends_with(".tmp")) << n;
}
