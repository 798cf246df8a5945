// The storage report: the walk over real folders (checked against find), the volume and the
// eviction floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kiv-core/accelerator/accelerator_storage.hpp"
#include "platform/json/serialize.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace accel = kiv::accelerator;
namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  write_file(p, std::string(n, 'x'));
}

// The oracle: every regular file below `dir` (links not followed), as find counts them.
std::pair<std::uint64_t, std::uint64_t> find_totals(const fs::path& dir) {
  const std::string command = "find '" + dir.string() + "' -type f -printf '%s\\n'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  unsigned long long size = 0;
  while (std::fscanf(pipe.get(), "%llu", &size) == 1) {
    bytes += size;
    ++files;
  }
  return {bytes, files};
}

}  // namespace

TEST(AcceleratorStorage, CacheLogAndOtherBytesAreSplit) {
  TempDir store;
  for (int i = 0; i < 3; ++i) write_bytes(store / "CacheDB1" / ("f" + std::to_string(i)), 10);
  write_bytes(store / "agent.log", 5);
  write_bytes(store / "agent.log.1", 6);
  write_bytes(store / "unity-accelerator.cfg", 7);
  // A log file inside a folder belongs to that folder.
  write_bytes(store / "tmp" / "old.log", 4);
  write_bytes(store / "cachedb0" / "deep" / "er" / "x", 8);
  // Links, at the top and inside a cache folder, are neither counted nor followed.
  fs::create_directory_symlink(store / "CacheDB1", store / "cachedb-link");
  fs::create_symlink(store / "agent.log", store / "CacheDB1" / "to-log");

  const auto usage = accel::measure_cache_usage(store.path());
  ASSERT_EQ(usage.cache_dirs.size(), 2u);
  EXPECT_EQ(usage.cache_dirs[0].name, "CacheDB1");
  EXPECT_EQ(usage.cache_dirs[0].path, (store / "CacheDB1").string());
  EXPECT_EQ(usage.cache_dirs[0].bytes, 30u);
  EXPECT_EQ(usage.cache_dirs[0].files, 3u);
  EXPECT_EQ(usage.cache_dirs[1].name, "cachedb0");
  EXPECT_EQ(usage.cache_bytes, 38u);
  EXPECT_EQ(usage.log_bytes, 11u);
  EXPECT_EQ(usage.other_bytes, 11u);
  EXPECT_EQ(usage.total_bytes, 60u);
  EXPECT_EQ(usage.files, 8u);
  EXPECT_EQ(usage.unreadable, 0u);
  EXPECT_EQ(find_totals(store.path()), std::make_pair(usage.total_bytes, usage.files));
}

TEST(AcceleratorStorage, AFolderNamedInAnotherEncodingIsShownLossily) {
  TempDir store;
  write_bytes(store / "CacheDB\xff" / "a", 3);
  const auto report = accel::build_accelerator_storage(store.path(), nullptr);
  ASSERT_EQ(report.usage.cache_dirs.size(), 1u);
  EXPECT_EQ(report.usage.cache_dirs[0].name, "CacheDB\xEF\xBF\xBD");
  // The report as the status carries it is valid JSON text.
  const auto text = orvane::platform::json::to_compact(accel::storage_to_json(report));
  EXPECT_NE(text.find("CacheDB\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(report.min_free_bytes, 1073741824u);
  EXPECT_EQ(report.min_free_percent, 5u);
}

TEST(AcceleratorStorage, AMissingFolderIsAllZerosAndOneUnreadable) {
  TempDir store;
  auto gone = accel::measure_cache_usage(store / "gone");
  EXPECT_EQ(gone.unreadable, 1u);
  EXPECT_EQ(gone.total_bytes, 0u);
  // The volume of a folder that is gone is that of the path it had.
  EXPECT_TRUE(accel::find_volume_space(store / "gone").has_value());
}

TEST(AcceleratorStorage, AnUnreadableFolderIsCountedNotFatal) {
  TempDir store;
  write_bytes(store / "cachedb" / "a", 2);
  write_bytes(store / "locked" / "b", 3);
  // Open to the unprivileged user that walks it, but for the one folder.
  fs::permissions(store.path(), fs::perms::all);
  fs::permissions(store / "cachedb", fs::perms::all);
  fs::permissions(store / "cachedb" / "a", fs::perms::all);
  fs::permissions(store / "locked", fs::perms::none);
  const int code = orvane::testing::run_unprivileged([&] {
    const auto usage = accel::measure_cache_usage(store.path());
    return usage.unreadable == 1 && usage.cache_bytes == 2 && usage.total_bytes == 2 ? 0 : 1;
  });
  fs::permissions(store / "locked", fs::perms::owner_all);
  EXPECT_EQ(code, 0);
}

TEST(AcceleratorStorage, TheLongestContainingMountIsTheVolume) {
  const std::string table =
      "/dev/a / ext4 rw 0 0\n"
      "/dev/b /var/lib ext4 rw 0 0\n"
      "/dev/c /var/li ext4 rw 0 0\n"
      "/dev/d /var/lib/unity-accelerator-other ext4 rw 0 0\n";
  const auto volume = accel::find_volume_space_in("/var/lib/unity-accelerator", table);
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(volume->mount, "/var/lib");
  EXPECT_GT(volume->total_bytes, 0u);
  // A blank in a mount point is written escaped in the table.
  TempDir dir;
  fs::create_directories(dir / "my disk" / "store");
  const std::string escaped =
      "/dev/a / ext4 rw 0 0\n/dev/e " + dir.path().string() + "/my\\040disk ext4 rw 0 0\n";
  const auto mine = accel::find_volume_space_in(dir / "my disk" / "store", escaped);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->mount, (dir / "my disk").string());
  // A candidate whose size cannot be read is passed over for the next one.
  const auto fallback = accel::find_volume_space_in(
      "/nonexistent-mount/store", "/dev/a / ext4 rw 0 0\n/dev/g /nonexistent-mount ext4 rw 0 0\n");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->mount, "/");
}

TEST(AcceleratorStorage, EvictionFloor) {
  struct Case {
    std::uint64_t min_bytes, percent, total, floor;
  };
  const Case cases[] = {
      {0, 150, 1000, 1000},
      {1073741824, 5, 107374182400, 5368709120},
      {1073741824, 5, 1000, 1073741824},
      {0, 100, 18446744073709551615ull, 184467440737095516ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accel::eviction_floor(c.min_bytes, c.percent, c.total), c.floor)
        << c.min_bytes << " " << c.percent << " " << c.total;
  }
}
