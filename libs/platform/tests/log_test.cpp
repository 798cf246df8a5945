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

namespace log = orvane::platform::log;
namespace t = orvane::platform::time;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::TempDir;

TEST(LogFilter, Directives) {
  auto f = log::Filter::parse("warn, orvane::ipc=trace,orvane::ipc::channel=off");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->enabled(log::Level::warn, "other"));
  EXPECT_FALSE(f->enabled(log::Level::info, "other"));
  EXPECT_TRUE(f->enabled(log::Level::trace, "orvane::ipc"));
  EXPECT_TRUE(f->enabled(log::Level::trace, "orvane::ipc::policy"));
  EXPECT_FALSE(f->enabled(log::Level::trace, "orvane::ipcx"));
  EXPECT_FALSE(f->enabled(log::Level::error, "orvane::ipc::channel"));
  EXPECT_EQ(f->max_level(), log::LevelFilter::trace);

  auto only_target = log::Filter::parse("orvane=debug");
  ASSERT_TRUE(only_target);
  EXPECT_FALSE(only_target->enabled(log::Level::error, "curl"));

  EXPECT_TRUE(log::Filter::parse("DEBUG"));
  for (std::string_view bad : {"info,verbose", "=info", "a b=info", "x=loud"}) {
    EXPECT_FALSE(log::Filter::parse(bad)) << bad;
  }
}

TEST(LogLine, OneLinePerRecordWithFields) {
  const log::Field fields[] = {{"path", "/a b/c"}, {"n", 3}, {"ok", true}, {"empty", ""}};
  const log::Record r{log::Level::warn, "orvane::startup", "two\nlines", fields,
                      {1769860800, 123456789}};
  std::string plain;
  log::format_line(plain, r, false);
  EXPECT_EQ(plain,
            "2026-01-31T12:00:00.123456Z  WARN orvane::startup: two\\nlines path=\"/a b/c\" n=3 "
            "ok=true empty=\"\"");
  std::string coloured;
  log::format_line(coloured, r, true);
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
    const log::Field fields[] = {{"command", c.value}, {"n", 1}};
    const log::Record r{log::Level::warn, "orvane::shell", "refused", fields, {1769860800, 0}};
    std::string line;
    log::format_line(line, r, false);
    const std::string head = "2026-01-31T12:00:00.000000Z  WARN orvane::shell: refused command=";
    EXPECT_EQ(line, head + c.written + " n=1") << c.value.size();
  }
}

TEST(LogPipeline, FilterAppliesAndReloadsFromAnyThread) {
  LogCapture capture("info");
  log::debug("t", "hidden");
  log::info("t", "shown", {{"k", "v"}});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].field("k"), "v");

  std::thread([] { (void)log::ReloadHandle{}.reload(log::Filter::of(log::LevelFilter::debug)); })
      .join();
  log::debug("t", "now shown");
  EXPECT_EQ(capture.find("now shown").size(), 1u);
}

TEST(LogPipeline, SecondInstallIsRefused) {
  LogCapture capture;  // stands for the installed pipeline
  EXPECT_FALSE(log::install({}));
}

namespace {
std::atomic<std::int64_t> g_fake_now{1769860800};
t::UtcTime fake_clock() { return {g_fake_now.load(), 0}; }
}  // namespace

TEST(DailyFileSink, WritesTheFileOfTheUtcDayAndRollsAtMidnight) {
  TempDir dir;
  g_fake_now = 1769903999;  // 2026-01-31T23:59:59Z
  auto sink = log::DailyFileSink::open(dir.path(), "launcher.log", 100, fake_clock);
  ASSERT_TRUE(sink) << sink.error();
  const log::Record r{log::Level::info, "t", "m", {}, {}};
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
  auto sink = log::DailyFileSink::open(dir.path(), "launcher.log", 4);
  ASSERT_TRUE(sink);
  const log::Record r{log::Level::info, "t", "m", {}, {}};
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
  EXPECT_FALSE(log::DailyFileSink::open(dir / "logs", "launcher.log"));
}
