/*
 * Runs the log archive pass over real temporary folders and judges it by its returned count, the
 * log records it writes and the file names it leaves. Files are written with a chosen age, since
 * both the date in a name and the modification time can decide what happens to a file. Today is
 * passed in as a fixed date, while ages are counted back from the real clock. The capture is set
 * up before the pass so that it sees the records. The zstd command line tool is needed to check
 * and unpack an archive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "launcher-core/log_archive/log_archive.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace core = orvane::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

constexpr orvane::platform::time::CivilDate kToday{2026, 11, 2};

// The time is set after the write, because writing would bring it back to now. A negative age
// gives a time in the future.
void write_aged(const fs::path& p, std::string_view bytes, fs::file_time_type::duration age) {
  write_file(p, bytes);
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Gives back the status of std::system, where 0 means the command succeeded. A shell reads the
// command, so callers quote their paths.
int run(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

TEST(LogArchive, PassArchivesOnlyOldDailyFilesOfPastDays) {
  TempDir dir;
  std::string day_log;
  // Numbered lines make a lost, repeated or reordered part show up when the restored text is
  // compared.
  for (int i = 0; i < 2000; ++i) {
    day_log += "2026-11-01T10:00:00.000000Z  INFO orvane: line " + std::to_string(i) + "\n";
  }
  write_aged(dir / "launcher.log.2026-11-01", day_log, 10min);
  // A past day, but still too fresh: two minutes without a write is not enough, ten are.
  write_aged(dir / "launcher.log.2026-10-31", "changed two minutes ago\n", 2min);
  // The date in the name keeps today's file plain, even with a modification time thirty days back.
  write_aged(dir / "launcher.log.2026-11-02", "today\n", 30 * 24h);
  write_aged(dir / "launcher.log.2026-10-28", "clock ahead\n", -24h);
  // A partial archive left behind is deleted by the pass: its name is not among those expected
  // below.
  write_aged(dir / "launcher.log.2026-10-30.zst.partial", "torn", 1h);
  // With an archive already beside it, the plain file is deleted without being counted, and the
  // archive keeps its bytes.
  write_aged(dir / "launcher.log.2026-10-29", "already archived\n", 1h);
  write_aged(dir / "launcher.log.2026-10-29.zst", "existing archive", 1h);
  for (const char* name :
       {"launcher.log.old", "launcher.log.2026-11-01.txt", "launcher.log.2026-13-01"}) {
    write_aged(dir / name, name, 30 * 24h);
  }
  // Cannot be read as a file: compressing it fails and is reported, the others go on.
  fs::create_directory(dir / "launcher.log.2026-10-01");
  // A folder just made would look too fresh and be passed over before the failing compression is
  // tried.
  fs::last_write_time(dir / "launcher.log.2026-10-01", fs::file_time_type::clock::now() - 1h);

  LogCapture capture;
  const auto count = core::archive_pass(dir.path(), kToday);
  ASSERT_TRUE(count) << count.error().chain();
  // Counts new archives: neither the dropped plain copy of 10-29 nor the failed folder adds to it.
  EXPECT_EQ(*count, 1u);

  const auto info = capture.find("compressed old log files");
  ASSERT_EQ(info.size(), 1u) << capture.dump();
  EXPECT_EQ(info[0].level, orvane::platform::log::Level::info);
  EXPECT_EQ(info[0].target, "orvane::core::log_archive");
  EXPECT_EQ(info[0].field("files"), "1");
  EXPECT_EQ(info[0].field("dir"), dir.path().string());
  const auto failed = capture.find("could not compress log file");
  ASSERT_EQ(failed.size(), 1u) << capture.dump();
  EXPECT_EQ(failed[0].field("file"), (dir / "launcher.log.2026-10-01").string());
  EXPECT_NE(failed[0].field("error")->find("os error"), std::string::npos);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  const std::set<std::string> expected = {
      "launcher.log.2026-11-01.zst", "launcher.log.2026-10-31",     "launcher.log.2026-11-02",
      "launcher.log.2026-10-28",     "launcher.log.2026-10-29.zst", "launcher.log.old",
      "launcher.log.2026-11-01.txt", "launcher.log.2026-13-01",     "launcher.log.2026-10-01"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_file(dir / "launcher.log.2026-10-29.zst"), "existing archive");
  EXPECT_EQ(read_file(dir / "launcher.log.old"), "launcher.log.old");

  // One frame with its content checksum, read back by the zstd tool.
  const fs::path archive = dir / "launcher.log.2026-11-01.zst";
  const std::string bytes = read_file(archive);
  ASSERT_GE(bytes.size(), 5u);
  // The zstd magic number 0xFD2FB528, stored low byte first.
  EXPECT_EQ(bytes.substr(0, 4), "\x28\xB5\x2F\xFD");
  // The frame header descriptor follows the magic number; its bit 2 says that a checksum ends the
  // frame.
  EXPECT_TRUE(static_cast<unsigned char>(bytes[4]) & 0x04) << "content checksum flag";
  EXPECT_EQ(run("zstd -q -t '" + archive.string() + "'"), 0);
  const fs::path restored = dir / "restored";
  ASSERT_EQ(run("zstd -q -dc '" + archive.string() + "' > '" + restored.string() + "'"), 0);
  EXPECT_EQ(read_file(restored), day_log);
}

TEST(LogArchive, AMissingFolderFailsThePassAndIsReported) {
  TempDir parent;
  const fs::path gone = parent / "logs";
  fs::create_directory(gone);
  fs::remove(gone);  // deleted while the launcher runs
  LogCapture capture;
  const auto result = core::archive_pass(gone, kToday);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().chain().find(gone.string()), std::string::npos);
  const auto warned = capture.find("log compression pass failed");
  ASSERT_EQ(warned.size(), 1u) << capture.dump();
  EXPECT_EQ(warned[0].level, orvane::platform::log::Level::warn);
  EXPECT_EQ(warned[0].field("dir"), gone.string());
  // The caller and the log get the same error text.
  EXPECT_EQ(warned[0].field("error"), result.error().chain());
}

TEST(LogArchive, LargeFilesGetTheFasterLevel) {
  // The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes still get level 19, one byte more
  // gets 9.
  EXPECT_EQ(core::log_compression_level(67'108'864), 19);
  EXPECT_EQ(core::log_compression_level(67'108'865), 9);
}

// The folder keeps today and the thirteen days before it; older days go, archived or not, and
// names that are no whole date stay whatever their age.
TEST(LogArchive, DaysPastThoseKeptAreDeleted) {
  TempDir dir;
  // November 20 less thirteen days is November 7, the oldest day kept; November 6 is already one
  // too old.
  const orvane::platform::time::CivilDate today{2026, 11, 20};
  for (const char* name :
       {"launcher.log.2026-11-06", "launcher.log.2026-11-06.zst", "launcher.log.2025-01-01.zst",
        "launcher.log.2026-11-07", "launcher.log.2026-11-07.zst", "launcher.log.2026-11-20",
        "launcher.log.2026-12-01", "launcher.log.old", "launcher.log.2026-11-01.txt",
        "launcher.log.2026-13-01.zst"}) {
    write_aged(dir / name, name, 1h);
  }
  LogCapture capture;
  ASSERT_TRUE(core::archive_pass(dir.path(), today));
  const auto removed = capture.find("removed old log files");
  ASSERT_EQ(removed.size(), 1u) << capture.dump();
  // Both files of 11-06 and the archive of 2025; the plain 11-07 file, dropped for its archive, is
  // not in this number.
  EXPECT_EQ(removed[0].field("files"), "3");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  const std::set<std::string> expected = {
      "launcher.log.2026-11-07.zst", "launcher.log.2026-11-20",
      "launcher.log.2026-12-01",     "launcher.log.old",
      "launcher.log.2026-11-01.txt", "launcher.log.2026-13-01.zst"};
  EXPECT_EQ(names, expected) << "2026-11-07 is compressed, being a past day";
}
