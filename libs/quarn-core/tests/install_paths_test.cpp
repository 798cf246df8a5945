#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/install/part_files.hpp"
#include "quarn-core/install/resolve_install_path.hpp"
#include "quarn-core/install/stale_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(ResolveInstallPath, EscapesAreRefusedWithThePathAsGiven) {
  TempDir tmp;
  const fs::path root = tmp / "game";
  write_file(root / "bin/real.txt", "x");
  write_file(tmp / "outside/secret", "s");
  fs::create_directory_symlink(tmp / "outside", root / "out-link");      // a folder outside
  fs::create_directory_symlink(root / "bin", root / "in-link");          // a folder inside
  fs::create_symlink(tmp / "outside/secret", root / "bin/file-link");    // a file outside
  fs::create_directory_symlink(tmp / "outside", root / "bin/dir-link");  // a folder at the place
  const Installation inst = new_installation(root, Platform::linux);

  struct Case {
    std::string path;
    std::optional<fs::path> resolved;  // none: refused
  } cases[] = {
      {"bin/real.txt", root / "bin/real.txt"},
      {"./bin//real.txt", root / "bin/real.txt"},
      {"bin/./new/file", root / "bin/new/file"},
      {"new.txt", root / "new.txt"},
      {"../x", std::nullopt},
      {"bin/../../x", std::nullopt},
      {"..", std::nullopt},
      {"bin/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"out-link/secret", std::nullopt},
      {"out-link/new", std::nullopt},
      {"in-link/real.txt", std::nullopt},  // even a link that points back inside
      {"bin/dir-link", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"//", std::nullopt},
      {std::string("bin/a\0b", 7), std::nullopt},
  };
  // Each path alone, then all of them, twice over, through one resolver that looks at each
  // folder once: the same verdicts.
  auto expect_case = [](const Case& c, const std::expected<fs::path, ContentError>& r) {
    if (c.resolved) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, *c.resolved) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path << " resolved to " << r->string();
      EXPECT_EQ(r.error().kind(), ContentError::Kind::path_traversal) << c.path;
      EXPECT_EQ(r.error().path(), c.path);
    }
  };
  for (const auto& c : cases) expect_case(c, resolve_install_path(inst, c.path));
  InstallPathResolver resolver(inst);
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) expect_case(c, resolver.resolve(c.path));
  }
  // The link to a file standing at the place is removed; its target stays.
  auto link = resolve_install_path(inst, "bin/file-link");
  ASSERT_TRUE(link);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "bin/file-link")));
  EXPECT_TRUE(fs::exists(tmp / "outside/secret"));
  EXPECT_TRUE(fs::is_symlink(root / "bin/dir-link"));

  // An install directory reached through a link: containment is judged on real paths.
  fs::create_directory_symlink(root, tmp / "game-link");
  EXPECT_TRUE(
      resolve_install_path(new_installation(tmp / "game-link", Platform::linux), "bin/real.txt"));
  // An install directory that cannot be canonicalised (it does not exist) is used as given.
  EXPECT_EQ(resolve_install_path(new_installation(tmp / "none", Platform::linux), "a/b"),
            tmp / "none/a/b");
  // No install directory at all refuses everything.
  EXPECT_FALSE(resolve_install_path(new_installation("", Platform::linux), "a"));
  EXPECT_FALSE(resolve_install_path(new_installation("rel", Platform::linux), "a"));
  EXPECT_FALSE(resolve_install_path(new_installation("/", Platform::linux), "etc/passwd"));
}

TEST(StaleFiles, WhatAnEarlierRunInstalledAndTheBuildNoLongerNames) {
  TempDir tmp;
  const fs::path root = tmp / "game";
  for (const char* f : {".ovsync", ".ovsync.tmp", "sub/.ovsync", "Data/Readme.TXT", "keep.bin",
                        "stray.log", "deep/x.ovpart", "deep/y.ovold", "..ovsync.abcdefABCDEF.tmp",
                        "..ovsync.short.tmp", "saves/slot1.sav", "Old/Gone.dll"}) {
    write_file(root / f, "x");
  }
  fs::create_symlink(root / "keep.bin", root / "link-to-keep");
  fs::create_directory(root / "empty-dir");
  // What the earlier run's state lists, in its own spelling; the saves are in no list.
  const std::vector<std::string> recorded = {
      "data/readme.txt", "keep.bin",           "stray.log",    "sub/.ovsync",
      "old\\gone.dll",   "deep/x.ovpart",      ".ovsync",      "link-to-keep",
      "empty-dir/a",     "..ovsync.short.tmp", "not/there.bin"};
  const std::vector<std::string> expected = {"data/readme.txt", "keep.bin"};
  auto stale = find_stale_files(root, expected, recorded);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale, (std::vector<std::string>{"..ovsync.short.tmp", "Old/Gone.dll", "stray.log",
                                             "sub/.ovsync"}));
  // A first install (no state) and a repair (the same list) find nothing stale.
  EXPECT_TRUE(find_stale_files(root, expected, {}).empty());
  EXPECT_TRUE(find_stale_files(root, expected, expected).empty());
  EXPECT_TRUE(find_stale_files(tmp / "missing", {}, recorded).empty());
  EXPECT_TRUE(find_stale_files("", {}, recorded).empty());
  // Another game's install inside this one, named in any spelling or through a link, is passed
  // over whole; the folders beside it are not.
  write_file(root / "mods/other/o.bin", "x");
  write_file(root / "mods/loose.txt", "x");
  fs::create_directory_symlink(root / "mods", tmp / "mods-link");
  std::vector<std::string> with_mods = recorded;
  with_mods.insert(with_mods.end(), {"mods/other/o.bin", "mods/loose.txt"});
  for (const fs::path& other :
       {root / "mods/other", tmp / "mods-link/other", root / "sub/../mods/other/"}) {
    SCOPED_TRACE(other.string());
    stale = find_stale_files(root, expected, with_mods, ForeignFolders({other, tmp / "gone"}));
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(stale, (std::vector<std::string>{"..ovsync.short.tmp", "Old/Gone.dll",
                                               "mods/loose.txt", "stray.log", "sub/.ovsync"}));
  }
  EXPECT_TRUE(find_stale_files(root, {}, with_mods, ForeignFolders({root})).empty())
      << "the folder is another's";

  EXPECT_EQ(normalize_manifest_path("./a\\b"), "a/b");
  EXPECT_EQ(normalize_manifest_path("./"), "");
  EXPECT_EQ(normalize_manifest_path("././a"), "./a");
  // A file outside the directory is never a candidate; one whose normalised form is expected is
  // not.
  EXPECT_FALSE(stale_file_candidate(root, {}, tmp / "elsewhere"));
  EXPECT_FALSE(stale_file_candidate(root, {"win/path.dll"}, root / "win\\Path.DLL"));
  EXPECT_EQ(stale_file_candidate(root, {}, root / "A\\B.txt"), "A\\B.txt");
  // Letter case beyond ASCII.
  EXPECT_FALSE(
      stale_file_candidate(root, {"\xc3\xa9t\xc3\xa9.txt"}, root / "\xc3\x89T\xc3\x89.txt"));
}

TEST(PartFiles, SweepRemovesOnlyPartFiles) {
  TempDir tmp;
  const fs::path root = tmp / "game";
  for (const char* f : {"a.ovpart", "sub/b.ovold", "sub/c.txt", "d.ovpart.keep"})
    write_file(root / f, "x");
  fs::create_directory(root / "dir.ovpart");
  // Another game's paused download inside this folder is its own.
  write_file(root / "sub/other/e.ovpart", "x");
  sweep_part_files(
      new_installation(root, Platform::linux).with_foreign_folders({root / "sub/other"}));
  EXPECT_TRUE(fs::exists(root / "sub/other/e.ovpart"));
  EXPECT_FALSE(fs::exists(root / "a.ovpart"));
  EXPECT_FALSE(fs::exists(root / "sub/b.ovold"));
  EXPECT_TRUE(fs::exists(root / "sub/c.txt"));
  EXPECT_TRUE(fs::exists(root / "d.ovpart.keep"));
  EXPECT_TRUE(fs::is_directory(root / "dir.ovpart"));
  sweep_part_files(new_installation(tmp / "missing", Platform::linux));
}

TEST(RemoveFileWithRetry, ErrorsComeBackAsTheyAre) {
  TempDir tmp;
  auto missing = remove_file_with_retry(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  write_file(tmp / "f", "x");
  EXPECT_TRUE(remove_file_with_retry(tmp / "f"));

  ::chmod(tmp.path().c_str(), 0755);
  write_file(tmp / "locked/f", "x");
  ::chmod((tmp / "locked").c_str(), 0555);
  const int code = orvane::testing::run_unprivileged([&] {
    auto r = remove_file_with_retry(tmp / "locked/f");
    return !r && r.error() == std::errc::permission_denied ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(tmp / "locked/f"));
}

}  // namespace
}  // namespace quarn
