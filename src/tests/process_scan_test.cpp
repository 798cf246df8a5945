// The running-process scan against real processes started from copies of /bin/sleep.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/process_scan.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orvane::game::find_processes_in_dir;
using orvane::game::path_normal_form;
using orvane::testing::BackgroundProcess;
using orvane::testing::eventually;
using orvane::testing::TempDir;

namespace {

// A copy of /bin/sleep at `exe`, started for a minute.
std::unique_ptr<BackgroundProcess> run_copy(const fs::path& exe) {
  // copy_file does not make missing parent folders, so they have to exist first.
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  return std::make_unique<BackgroundProcess>(std::vector<std::string>{exe.string(), "60"});
}

// Runs one fresh scan of `dir` per call, so it can be polled until the process shows up.
bool lists(const fs::path& dir, int pid) {
  for (const auto& p : find_processes_in_dir(dir)) {
    if (static_cast<int>(p.pid) == pid) return true;
  }
  return false;
}

}  // namespace

TEST(PathNormalForm, BringsWindowsStylePathsToOneForm) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"/games/a/", "/games/a"},
      {"/games/a///", "/games/a"},
      {"C:\\Games\\A", "C:/Games/A"},
      {"\\\\?\\C:\\Games", "C:/Games"},
      {"/", ""},
      {"/Games/A", "/Games/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_normal_form(c.in), c.out) << c.in;
}

TEST(ProcessScan, FindsProcessesBelowAFolderOnly) {
  TempDir tmp;
  auto game = run_copy(tmp / "a/bin/game-bin");
  // Polled because a process just started need not be visible to the scan at once; the checks
  // after this one can then ask a single time.
  ASSERT_TRUE(eventually([&] { return lists(tmp / "a", game->pid()); }));

  const auto found = find_processes_in_dir(tmp / "a");
  // Must stop the test on failure, since found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "game-bin");
  EXPECT_TRUE(lists(tmp.path() / "a/", game->pid())) << "a trailing slash changes nothing";
  EXPECT_TRUE(lists(tmp / "a/bin", game->pid()));

  fs::create_directories(tmp / "ab");
  EXPECT_TRUE(find_processes_in_dir(tmp / "ab").empty()) << "a name that only starts alike";
  EXPECT_TRUE(find_processes_in_dir(tmp / "a/bin/game-bin").empty()) << "the executable itself";
  EXPECT_TRUE(find_processes_in_dir(tmp / "missing").empty());
  // The root is the edge case: its normal form is empty, yet it still has to contain the process.
  EXPECT_TRUE(lists("/", game->pid()));

  // The process was started through `a`, so its path does not begin with the link's own path.
  fs::create_directory_symlink(tmp / "a", tmp / "link");
  EXPECT_TRUE(lists(tmp / "link", game->pid())) << "a folder given through a link";
}
