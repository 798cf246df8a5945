/*
 * Exercises kiv's file helpers on real files: atomic writing, removal, moving, listing, making
 * writable and naming the path in an error. Each test that touches the disk builds what it needs
 * in its own TempDir, calls the helper, then reads contents, modes and leftovers back. The tests
 * of pausing hand the helper record_pause, so waits become values to compare. Work that needs
 * another process, a mount namespace or an ordinary user reports back through a number.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/attach_path.hpp"
#include "kiv-core/fs/dir_listing.hpp"
#include "kiv-core/fs/removal.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// The mask keeps the permission, set-id and sticky bits and drops the file type. When stat fails
// the test is marked failed and, since st starts zeroed, the result is 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Looks only at the direct entries of an existing folder. The prefix has to match the one the
// writer uses; if the two drift apart, the checks for leftovers pass without checking anything.
bool has_temp_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".kiv-write-")) return true;
  }
  return false;
}

// Pauses asked for since the last clear, in order. The tests share it, so a test clears it before
// the call whose pauses it compares.
std::vector<std::chrono::milliseconds> g_pauses;
void record_pause(std::chrono::milliseconds d) {
  g_pauses.push_back(d);
}

TEST(kivWriteFileAtomic, CreatesMissingFolders) {
  TempDir dir;
  const auto target = dir / "a/b/c.json";
  ASSERT_TRUE(write_file_atomic(target, "{}\n"));
  EXPECT_EQ(read_file(target), "{}\n");
  EXPECT_FALSE(has_temp_files(target.parent_path()));
}

TEST(kivWriteFileAtomic, KeepsTheReplacedFilesPermissions) {
  TempDir dir;
  const auto target = dir / "manifest.json";
  write_file(target, "old");
  // Under the common umask 022 a newly made file would get 0644, so the group write bit in 0664
  // shows that the mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0664u);
}

TEST(kivWriteFileAtomic, ReplacesAReadOnlyTargetAndKeepsItReadOnly) {
  TempDir dir;
  const auto target = dir / "ro.json";
  write_file(target, "old");
  // Replacing by rename needs write permission on the folder, not on the file, so a 0444 target is
  // no obstacle; opening it for writing would fail for an ordinary user.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0444u);
}

TEST(kivWriteFileAtomic, NewFileGetsTheUmaskDefault) {
  TempDir dir;
  // The default for a new file is 0666 less the umask bits, which for 027 gives 0640. The umask
  // belongs to the whole process, so it is put back before the first assertion that could leave
  // the test.
  const mode_t old = ::umask(027);
  const auto r = write_file_atomic(dir / "new.json", "x");
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(dir / "new.json"), 0640u);
}

TEST(kivWriteFileAtomic, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "occupied";
  fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
  const auto r = write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<KivError::Io>());
  EXPECT_EQ(r.error().as<KivError::Io>().path, target);
  EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(kivWriteFileAtomic, FolderThatCannotBeCreatedNamesTheFolder) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so file/sub cannot be made. The error
  // must name that folder, not the t.json below it.
  write_file(dir / "file", "x");
  const auto r = write_file_atomic(dir / "file/sub/t.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as<KivError::Io>().path, dir / "file/sub");
}

// A reader in another process, looping while this one rewrites the file, must only ever see one
// whole version or the other.
TEST(kivWriteFileAtomic, ConcurrentReaderNeverSeesAPartialFile) {
  TempDir dir;
  const auto target = dir / "kiv-manifest.json";
  // Each version is one repeated letter and the lengths differ, so a cut-off file, a mix of both
  // or a new text with an old tail equals neither.
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    (void)::write(ready[1], "r", 1);
    std::string buf(300000, '\0');
    for (int i = 0; i < 4000; ++i) {
      const int fd = ::open(target.c_str(), O_RDONLY);
      // A name that is missing even for a moment counts as a failure too. Leaving by _exit keeps
      // the child from running the parent's cleanup, which would delete the shared folder.
      if (fd < 0) ::_exit(2);
      std::size_t got = 0;
      ssize_t n = 0;
      // One read may return less than asked, so pieces are joined until end of file. The
      // descriptor stays on the file it opened even when a rename gives the name to a newer one.
      while ((n = ::read(fd, buf.data() + got, buf.size() - got)) > 0)
        got += static_cast<std::size_t>(n);
      ::close(fd);
      const std::string_view seen(buf.data(), got);
      if (seen != a && seen != b) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child still runs, so rewriting lasts as long as the
  // reader. The file starts as a, hence b goes first.
  for (int i = 0; ::waitpid(child, &status, WNOHANG) == 0; ++i) {
    ASSERT_TRUE(write_file_atomic(target, i % 2 == 0 ? b : a));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader saw a torn file";
  EXPECT_FALSE(has_temp_files(dir.path()));
}

TEST(kivRemoval, MissingPathSucceedsWithoutPausing) {
  TempDir dir;
  g_pauses.clear();
  EXPECT_TRUE(detail::remove_path_retrying(dir / "nothing", record_pause));
  EXPECT_TRUE(g_pauses.empty());
  EXPECT_TRUE(remove_file_or_empty_dir(dir / "nothing"));
}

TEST(kivRemoval, LinkToAFolderRemovesOnlyTheLink) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real/keep.txt", "k");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(remove_path_retrying(dir / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_file(dir / "real/keep.txt"), "k");
}

TEST(kivRemoval, TreeWithLinksInsideDoesNotFollowThem) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_file(dir / "outside/keep.txt", "k");
  fs::create_directories(dir / "tree/a/b");
  write_file(dir / "tree/a/b/f.txt", "f");
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/out");
  ASSERT_TRUE(remove_path_retrying(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/keep.txt"), "k");
}

// A package folder with another folder, or a file, bind-mounted inside, or one that is itself a
// bind mount: the removal refuses before anything goes, so the tree stays whole and the mounted
// files (another folder's) stay where they are.
TEST(kivRemoval, AMountInsideOrAtTheTopLeavesTheTreeAndTheMountedFilesWhole) {
  TempDir dir;
  const fs::path tree = dir / "Packages/com.a";
  const fs::path outside = dir / "outside";
  struct Case {
    const char* what;
    fs::path source;  // bind-mounted at `at`
    fs::path at;
    std::string refusal;
  } cases[] = {
      {"a folder inside", outside, tree / "Shared",
       tree.string() + " holds " + (tree / "Shared").string() +
           ", another drive or a folder mounted there, which is never removed"},
      {"a file inside", outside / "keep.txt", tree / "z/keep.txt",
       tree.string() + " holds " + (tree / "z/keep.txt").string() +
           ", another drive or a folder mounted there, which is never removed"},
      {"the folder itself", outside, tree,
       tree.string() + " is another drive or a folder mounted there, which is never removed"},
  };
  using Remove = std::function<std::expected<void, KivError>(const fs::path&)>;
  const Remove removals[] = {
      remove_path, [](const fs::path& p) { return detail::remove_path_retrying(p, record_pause); }};
  for (const auto& c : cases) {
    for (const auto& remove : removals) {
      fs::remove_all(dir.path());
      fs::create_directories(tree / "Shared");
      fs::create_directories(tree / "z");
      write_file(tree / "package.json", "{}");
      // A file can only be bind-mounted over an existing file, so this empty one is the mount
      // point of the second case.
      write_file(tree / "z/keep.txt", "");
      write_file(outside / "keep.txt", "another folder's");
      const int status = orvane::testing::in_mount_namespace([&] {
        if (::mount(c.source.c_str(), c.at.c_str(), nullptr, MS_BIND, nullptr) != 0)
          return orvane::testing::kNoNamespace;
        auto removed = remove(tree);
        // The result leaves the namespace as a number, so each failure has its own bit: 1 when the
        // tree was removed, 2 when the refusal had other words.
        int failed = 0;
        if (removed) failed |= 1;
        if (!removed && removed.error().message() != c.refusal) {
          std::fprintf(stderr, "%s\n", removed.error().message().c_str());
          failed |= 2;
        }
        return failed;
      });
      if (status == orvane::testing::kNoNamespace) GTEST_SKIP() << "no mount namespace here";
      EXPECT_EQ(status, 0) << c.what << ": 1 removed, 2 another refusal";
      // Outside the namespace, with the mount gone: both trees as they were.
      EXPECT_EQ(read_file(outside / "keep.txt"), "another folder's") << c.what;
      EXPECT_TRUE(fs::exists(tree / "package.json")) << c.what;
      EXPECT_TRUE(fs::exists(tree / "z/keep.txt")) << c.what;
    }
  }
}

TEST(kivRemoval, ReadOnlyFoldersAreMadeWritableFirst) {
  // As root permissions stop nothing, so the tree is built and removed as an ordinary user.
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const fs::path tree = dir / "tree";
  // Failures come back as numbers: 10 and 11 for building the tree, 12 for a removal that reported
  // an error, 13 for one that reported success but left the tree.
  const int rc = orvane::testing::run_unprivileged([&] {
    std::error_code ec;
    fs::create_directories(tree / "ro/inner", ec);
    if (ec) return 10;
    if (::creat((tree / "ro/inner/f.txt").c_str(), 0444) < 0) return 11;
    ::chmod((tree / "ro/inner").c_str(), 0555);
    ::chmod((tree / "ro").c_str(), 0555);
    // Removing an entry needs write permission on the folder holding it: f.txt needs inner
    // writable, and inner needs ro. Both are 0555 now.
    auto r = remove_path_retrying(tree);
    if (!r) return 12;
    return fs::exists(tree) ? 13 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(kivRemoval, ForceRemoveFileOfAReadOnlyFile) {
  TempDir dir;
  write_file(dir / "f", "x");
  ::chmod((dir / "f").c_str(), 0444);
  ASSERT_TRUE(force_remove_file(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST(kivRemoval, RemoveFileOrEmptyDir) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full/x");
  EXPECT_TRUE(remove_file_or_empty_dir(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  const auto r = remove_file_or_empty_dir(dir / "full");
  ASSERT_FALSE(r);
  // Linux answers 21 when a folder is unlinked as a file; a refused rmdir would say that the
  // folder is not empty.
  EXPECT_EQ(r.error().message(), (dir / "full").string() + ": Is a directory (os error 21)");
}

TEST(kivMakeWritable, AddsOwnerWriteOnlyWhenNoWriteBitIsSet) {
  TempDir dir;
  write_file(dir / "a", "");
  ::chmod((dir / "a").c_str(), 0444);
  ASSERT_TRUE(make_writable(dir / "a"));
  // 0444 has no write bit, so the owner's 0200 is added: 0644.
  EXPECT_EQ(mode_of(dir / "a"), 0644u);
  // 0464 lets the group write, and that bit is enough to leave the mode alone, though the owner
  // still cannot write.
  write_file(dir / "b", "");
  ::chmod((dir / "b").c_str(), 0464);
  ASSERT_TRUE(make_writable(dir / "b"));
  EXPECT_EQ(mode_of(dir / "b"), 0464u);
  EXPECT_FALSE(make_writable(dir / "missing"));
}

TEST(kivRenameRetrying, MovesAndFailsAtOnceForAMissingSource) {
  TempDir dir;
  write_file(dir / "a", "x");
  g_pauses.clear();
  ASSERT_TRUE(detail::rename_retrying(dir / "a", dir / "b", record_pause));
  EXPECT_EQ(read_file(dir / "b"), "x");
  const auto r = detail::rename_retrying(dir / "a", dir / "c", record_pause);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<KivError::Refused>());
  EXPECT_EQ(r.error().message(), "cannot move " + (dir / "a").string() + " to " +
                                     (dir / "c").string() +
                                     ": No such file or directory (os error 2)");
  EXPECT_TRUE(g_pauses.empty());
}

TEST(kivRenameRetrying, PersistentFailurePausesSixTimes) {
  TempDir dir;
  fs::create_directories(dir / "src");
  // A folder cannot be renamed over a non-empty one, and nothing here changes that, so every
  // attempt fails.
  fs::create_directories(dir / "dst/full");
  g_pauses.clear();
  const auto r = detail::rename_retrying(dir / "src", dir / "dst", record_pause);
  ASSERT_FALSE(r);
  using std::chrono::milliseconds;
  // Each pause doubles the one before, 3150 ms in all, which the recorder spares the test.
  const std::vector<milliseconds> expected = {milliseconds(50),  milliseconds(100),
                                              milliseconds(200), milliseconds(400),
                                              milliseconds(800), milliseconds(1600)};
  EXPECT_EQ(g_pauses, expected);
}

TEST(kivDirListing, WalksWithoutFollowingLinks) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(list_dir_entries(dir / "empty").empty());
  fs::create_directories(dir / "t/a/b");
  write_file(dir / "t/a/b/f", "");
  write_file(dir / "t/g", "");
  fs::create_directories(dir / "target/inside");
  fs::create_directory_symlink(dir / "target", dir / "t/link");
  auto entries = list_dir_entries(dir / "t");
  std::sort(entries.begin(), entries.end());
  // The folder t itself is absent, the link is listed as an entry, and target/inside, reachable
  // only through it, is not.
  const std::vector<fs::path> expected = {dir / "t/a", dir / "t/a/b", dir / "t/a/b/f", dir / "t/g",
                                          dir / "t/link"};
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(list_dir_entries(dir / "missing").empty());
}

TEST(kivDirListing, SortedOneLevel) {
  TempDir dir;
  for (const char* n : {"b", "a", "ab", "B"}) write_file(dir / n, "");
  fs::create_directories(dir / "a.d/x");
  // Byte order, not dictionary order: B (0x42) comes before a (0x61), and a.d before ab because
  // the dot (0x2E) is below b (0x62). The x inside a.d is one level too deep.
  const std::vector<fs::path> expected = {dir / "B", dir / "a", dir / "a.d", dir / "ab", dir / "b"};
  EXPECT_EQ(list_dir_paths_sorted(dir.path()), expected);
  EXPECT_TRUE(list_dir_paths_sorted(dir / "missing").empty());
}

TEST(kivAttachPath, NamesThePath) {
  const std::expected<int, std::error_code> bad =
      std::unexpected(std::make_error_code(std::errc::permission_denied));
  const auto r = attach_path(bad, "/x/y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "/x/y: Permission denied (os error 13)");
  EXPECT_EQ(*attach_path(std::expected<int, std::error_code>(5), "/x"), 5);
}

}  // namespace
}  // namespace kiv
