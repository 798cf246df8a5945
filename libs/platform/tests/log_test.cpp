#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log/daily_file_sink.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/line_format.hpp"
#include "platform/log/log.hpp"
#include "platform/log/pipeline.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace logs = orvane::platform::log;
namespace t = orvane::platform::time;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::TempDir;

TEST(LogFilter, Directives) {
  auto f = logs::Filter::parse("warn, orvane::ipc=trace,orvane::ipc::channel=off");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->enabled(logs::Level::warn, "other"));
  EXPECT_FALSE(f->enabled(logs::Level::info, "other"));
  EXPECT_TRUE(f->enabled(logs::Level::trace, "orvane::ipc"));
  EXPECT_TRUE(f->enabled(logs::Level::trace, "orvane::ipc::policy"));
  EXPECT_FALSE(f->enabled(logs::Level::trace, "orvane::ipcx"));
  EXPECT_FALSE(f->enabled(logs::Level::error, "orvane::ipc::channel"));
  EXPECT_EQ(f->max_level(), logs::LevelFilter::trace);

  auto only_target = logs::Filter::parse("orvane=debug");
  ASSERT_TRUE(only_target);
  EXPECT_FALSE(only_target->enabled(logs::Level::error, "curl"));

  EXPECT_TRUE(logs::Filter::parse("DEBUG"));
  for (std::string_view bad : {"info,verbose", "=info", "a b=info", "x=loud"}) {
    EXPECT_FALSE(logs::Filter::parse(bad)) << bad;
  }
}

TEST(LogLine, OneLinePerRecordWithFields) {
  const logs::Field fields[] = {{"path", "/a b/c"}, {"n", 3}, {"ok", true}, {"empty", ""}};
  const logs::Record r{logs::Level::warn, "orvane::startup", "two\nlines", fields,
                      {1769860800, 123456789}};
  std::string plain;
  logs::format_line(plain, r, false);
  EXPECT_EQ(plain,
            "2026-01-31T12:00:00.123456Z  WARN orvane::startup: two\\nlines path=\"/a b/c\" n=3 "
            "ok=true empty=\"\"");
  std::string coloured;
  logs::format_line(coloured, r, true);
  EXPECT_NE(coloured.find("\x1b[33m"), std::string::npos);
}

TEST(LogLine, LongTextValuesAreCutAtACharacterBoundary) {
  const std::string at_limit(4096, 'a');
  const std::string page(1 << 20, 'x');
  const std::string split = std::string(4095, 'b') + "\xC3\xA9" + "tail";  // é across the limit
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      {at_limit, at_limit},
      {at_limit + "z", "\"" + at_limit + "\u2026 (1 more bytes)\""},
      {page, "\"" + std::string(4096, 'x') + "\u2026 (" + std::to_string(page.size() - 4096) +
                 " more bytes)\""},
      {split, "\"" + std::string(4095, 'b') + "\u2026 (6 more bytes)\""},
  };
  for (const auto& c : cases) {
    const logs::Field fields[] = {{"command", c.value}, {"n", 1}};
    const logs::Record r{logs::Level::warn, "orvane::shell", "refused", fields, {1769860800, 0}};
    std::string line;
    logs::format_line(line, r, false);
    const std::string head = "2026-01-31T12:00:00.000000Z  WARN orvane::shell: refused command=";
    EXPECT_EQ(line, head + c.written + " n=1") << c.value.size();
  }
}

TEST(LogPipeline, FilterAppliesAndReloadsFromAnyThread) {
  LogCapture capture("info");
  logs::debug("t", "hidden");
  logs::info("t", "shown", {{"k", "v"}});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].field("k"), "v");

  std::thread([] { (void)logs::ReloadHandle{}.reload(logs::Filter::of(logs::LevelFilter::debug)); })
      .join();
  logs::debug("t", "now shown");
  EXPECT_EQ(capture.find("now shown").size(), 1u);
}

TEST(LogPipeline, SecondInstallIsRefused) {
  LogCapture capture;  // stands for the installed pipeline
  EXPECT_FALSE(logs::install({}));
}

namespace {
std::atomic<std::int64_t> g_fake_now{1769860800};
t::UtcTime fake_clock() { return {g_fake_now.load(), 0}; }
}  // namespace

TEST(DailyFileSink, WritesTheFileOfTheUtcDayAndRollsAtMidnight) {
  TempDir dir;
  g_fake_now = 1769903999;  // 2026-01-31T23:59:59Z
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log", 100, fake_clock);
  ASSERT_TRUE(sink) << sink.error();
  const logs::Record r{logs::Level::info, "t", "m", {}, {}};
  (*sink)->write(r, "before midnight");
  // Let the worker write it before the clock moves on.
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "launcher.log.2026-01-31"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_fake_now = 1769904000;  // 2026-02-01T00:00:00Z
  (*sink)->write(r, "after midnight");
  (*sink)->shutdown();
  EXPECT_EQ(read_file(dir / "launcher.log.2026-01-31"), "before midnight\n");
  EXPECT_EQ(read_file(dir / "launcher.log.2026-02-01"), "after midnight\n");
}

TEST(DailyFileSink, DropsWhenTheQueueIsFullAndNeverBlocks) {
  TempDir dir;
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log", 4);
  ASSERT_TRUE(sink);
  const logs::Record r{logs::Level::info, "t", "m", {}, {}};
  for (int i = 0; i < 10000; ++i) (*sink)->write(r, "line");
  const auto path = (*sink)->current_path();
  const auto dropped = (*sink)->dropped();
  (*sink)->shutdown();
  const std::string content = read_file(path);
  const auto written = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  EXPECT_EQ(written + dropped, 10000u);
  EXPECT_GT(dropped, 0u);
}

TEST(DailyFileSink, FailsWhenTheFolderIsAFile) {
  TempDir dir;
  orvane::testing::write_file(dir / "logs", "x");
  EXPECT_FALSE(logs::DailyFileSink::open(dir / "logs", "launcher.log"));
}
