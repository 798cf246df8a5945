/*
 * Tests ensure_dir_writable on real folders in a temporary directory: missing folders are created,
 * failures come back as readable text, and no probe file is left behind or written through a link.
 * probes_in counts leftovers by name. ensure_unprivileged runs the call in a child without root's
 * powers and brings its error text back through a pipe.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "launcher-core/fs/ensure_dir_writable.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using orvane::core::ensure_dir_writable;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

// Counts directory entries by name without following them, so links are counted too, even a
// dangling one.
std::size_t probes_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".orvane-write-test")) ++n;
  }
  return n;
}

// Runs ensure_dir_writable without root's powers (root writes anywhere) and gives back its
// error text, "" for success.
std::string ensure_unprivileged(const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const int code = orvane::testing::run_unprivileged([&] {
    ::close(fds[0]);
    const auto r = ensure_dir_writable(dir);
    const std::string text = r ? "" : r.error();
    // A short write counts as failure, so cut-off text is never mistaken for the real error. The
    // parent reads only after the child's exit code is in, so the text has to fit in the pipe's
    // buffer.
    return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  });
  ::close(fds[1]);
  // The parent's own write end must be closed by now, or the loop below would never see the end of
  // the data.
  std::string out;
  char buf[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // A failed child gives a text of its own, so it cannot pass for success, which is the empty
  // string.
  return code == 0 ? out : "child exited with " + std::to_string(code);
}

}  // namespace

TEST(EnsureDirWritable, CreatesMissingFoldersAndLeavesNoProbe) {
  TempDir tmp;
  const fs::path dir = tmp / "a/b/games";
  const auto r = ensure_dir_writable(dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  // The second call takes the other path, where there is nothing left to create.
  ASSERT_TRUE(ensure_dir_writable(dir));  // an existing folder is fine
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(EnsureDirWritable, APathBelowARegularFileCannotBeCreated) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  const fs::path dir = tmp / "file/games";
  const auto r = ensure_dir_writable(dir);
  ASSERT_FALSE(r);
  // Only the start and the end of the message are fixed; what stands between them is left open.
  EXPECT_TRUE(r.error().starts_with("failed to create install directory " + dir.string() + ": "))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(": a part of the path is a file, not a folder")) << r.error();
}

TEST(EnsureDirWritable, AReadOnlyFolderIsReportedAndKeepsNoProbe) {
  TempDir tmp;
  const fs::path dir = tmp / "games";
  fs::create_directory(dir);
  // The unprivileged child must reach the folder, and may read it but not write it.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // The permissions must be in place before this call, and the child is needed because root could
  // write here regardless of them.
  const std::string error = ensure_unprivileged(dir);
  EXPECT_EQ(error, "install directory " + dir.string() +
                       " exists but is not writable: permission was denied");
  EXPECT_EQ(probes_in(dir), 0u);
}

TEST(EnsureDirWritable, NeverWritesThroughALinkNamedLikeTheProbe) {
  TempDir tmp;
  const fs::path dir = tmp / "games";
  fs::create_directory(dir);
  write_file(tmp / "precious", "keep me");
  fs::create_symlink(tmp / "precious", dir / ".orvane-write-test");
  // Opening this link for writing with creation would make the file "planted", so its absence
  // below shows that the link was not followed.
  fs::create_symlink(tmp / "planted", dir / ".orvane-write-test.tmp");  // dangling
  ASSERT_TRUE(ensure_dir_writable(dir));
  EXPECT_EQ(read_file(tmp / "precious"), "keep me");
  // symlink_status does not follow links, so this holds only if nothing at all exists under that
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "planted")));
  EXPECT_TRUE(fs::is_symlink(dir / ".orvane-write-test"));
  EXPECT_TRUE(fs::is_symlink(dir / ".orvane-write-test.tmp"));
  EXPECT_EQ(probes_in(dir), 2u);  // the two links, no probe of ours
}
