/*
 * Drives the logging code from the outside: which records a filter lets through, the text a record
 * becomes, and what the sinks and the repeat summary make of a stream of records. A file sink
 * writes from a worker, so tests poll the file or call shutdown() before comparing its content.
 * Two things are shared across tests: the installed pipeline, swapped through LogCapture or
 * replace(), and g_fake_now, set before a sink is opened on fake_clock. The repeat summary is
 * tried with made-up times first, then on a timer, then inside a whole pipeline.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "platform/log/daily_file_sink.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/line_format.hpp"
#include "platform/log/log.hpp"
#include "platform/log/pipeline.hpp"
#include "platform/log/stdout_sink.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace logs = orvane::platform::log;
namespace t = orvane::platform::time;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

TEST(LogFilter, Directives) {
  // The bare level is the default, and the longest matching target overrides it:
  // orvane::ipc::channel matches both named targets, and the longer one turns it off even for
  // errors.
  auto f = logs::Filter::parse("warn, orvane::ipc=trace,orvane::ipc::channel=off");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(f->enabled(logs::Level::warn, "other"));
  EXPECT_FALSE(f->enabled(logs::Level::info, "other"));
  EXPECT_TRUE(f->enabled(logs::Level::trace, "orvane::ipc"));
  EXPECT_TRUE(f->enabled(logs::Level::trace, "orvane::ipc::policy"));
  // A target matches by whole path segments, so orvane::ipcx is not under orvane::ipc and falls
  // back to the default, warn.
  EXPECT_FALSE(f->enabled(logs::Level::trace, "orvane::ipcx"));
  EXPECT_FALSE(f->enabled(logs::Level::error, "orvane::ipc::channel"));
  // The most verbose level among the directives, here trace out of warn, trace and off.
  EXPECT_EQ(f->max_level(), logs::LevelFilter::trace);

  // With no bare level, a target that no directive names is off altogether, errors included.
  auto only_target = logs::Filter::parse("orvane=debug");
  ASSERT_TRUE(only_target);
  EXPECT_FALSE(only_target->enabled(logs::Level::error, "curl"));

  EXPECT_TRUE(logs::Filter::parse("DEBUG"));
  // One bad directive refuses the whole text, even after a good one as in "info,verbose". The
  // others have an empty target, a blank inside a target and an unknown level.
  for (std::string_view bad : {"info,verbose", "=info", "a b=info", "x=loud"}) {
    EXPECT_FALSE(logs::Filter::parse(bad)) << bad;
  }
}

TEST(LogLine, OneLinePerRecordWithFields) {
  // One field for each way a value is written: text with a blank gets quotes, numbers and booleans
  // stand bare, and an empty text becomes "" so that the field still shows a value.
  const logs::Field fields[] = {{"path", "/a b/c"}, {"n", 3}, {"ok", true}, {"empty", ""}};
  // The time is seconds and nanoseconds. 123456789 ns prints as .123456: the digits past
  // microseconds are cut, not rounded up to .123457. The line break in the message must come out
  // as a backslash and an n, or one record would fill two lines.
  const logs::Record r{logs::Level::warn, "orvane::startup", "two\nlines", fields,
                      {1769860800, 123456789}};
  std::string plain;
  logs::format_line(plain, r, false);
  EXPECT_EQ(plain,
            "2026-01-31T12:00:00.123456Z  WARN orvane::startup: two\\nlines path=\"/a b/c\" n=3 "
            "ok=true empty=\"\"");
  std::string coloured;
  logs::format_line(coloured, r, true);
  // The escape sequence that sets a yellow foreground, expected for a warning.
  EXPECT_NE(coloured.find("\x1b[33m"), std::string::npos);
}

namespace {

// Standard output pointed at `fd` while it lives, as a shell's redirection would point it.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    // Text still in stdio's buffer belongs to the old output, so it is flushed before the
    // descriptor changes; otherwise it would end up in `fd`.
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;
  ~StdoutTo() {
    // The same order on the way back: text buffered during the redirection goes to `fd` before the
    // old output returns.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  // A duplicate of the original standard output, owned by this object and closed once it has been
  // put back.
  int saved_;
};

}  // namespace

// Colour codes go only to a terminal: a file or a pipe that takes the output gets plain lines,
// and NO_COLOR with a value turns them off on a terminal too.
TEST(StdoutSink, ColoursOnlyATerminal) {
  TempDir dir;
  const int file = ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  // A pseudo-terminal gives the test a real terminal even when it runs without one. O_NOCTTY keeps
  // it from becoming the process's controlling terminal.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  // This side can be opened only after grantpt and unlockpt. It is the end a program would have as
  // its output.
  const int terminal_side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal_side, 0);

  struct Case {
    const char* output;
    int fd;
    // Null leaves the variable unset, which is a different case from setting it to an empty value.
    const char* no_color;
    bool colour;
  };
  // An empty NO_COLOR counts as unset: the terminal keeps its colours with "" and loses them with
  // "1".
  const Case cases[] = {
      {"a file", file, nullptr, false},
      {"a pipe", pipe_ends[1], nullptr, false},
      {"a file", file, "", false},
      {"a terminal", terminal_side, nullptr, true},
      {"a terminal", terminal_side, "", true},
      {"a terminal", terminal_side, "1", false},
  };
  for (const auto& c : cases) {
    ScopedEnv no_color("NO_COLOR", c.no_color);
    bool colour = false;
    {
      // The redirection ends with this block, before the check below, so a failure message reaches
      // the real output and not the file, pipe or terminal under test.
      StdoutTo redirected(c.fd);
      colour = logs::StdoutSink::colour_from_environment();
    }
    EXPECT_EQ(colour, c.colour) << c.output << ", NO_COLOR "
                                << (c.no_color ? "\"" + std::string(c.no_color) + "\"" : "unset");
  }
  // Several cases share a descriptor, so they are closed only after the last one.
  for (const int fd : {file, pipe_ends[0], pipe_ends[1], terminal_side, terminal}) ::close(fd);
}

TEST(LogLine, LongTextValuesAreCutAtACharacterBoundary) {
  // Exactly at the limit of 4096 bytes: written whole, and without quotes since nothing in it
  // needs them.
  const std::string at_limit(4096, 'a');
  const std::string page(1 << 20, 'x');
  // The two bytes of the character sit at offsets 4095 and 4096. Cutting at 4096 would split it,
  // so the cut moves back to 4095 and the count of what is left out is 2 + 4 = 6 bytes.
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
    // The second field shows that the line goes on as usual after a value that was cut.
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
  // Stops the test here if the count is wrong, since the next line reads the first record.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].field("k"), "v");

  // The handle is made on the new thread, so nothing is carried over from the thread that
  // installed the pipeline. Joining first makes sure the new filter is in place before the next
  // record is logged.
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
// Seconds since the epoch. Atomic because the sink's worker reads the clock while the test moves
// it.
std::atomic<std::int64_t> g_fake_now{1769860800};
t::UtcTime fake_clock() { return {g_fake_now.load(), 0}; }
}  // namespace

TEST(DailyFileSink, WritesTheFileOfTheUtcDayAndRollsAtMidnight) {
  TempDir dir;
  // The last second of the day; adding one gives the first second of the next.
  g_fake_now = 1769903999;  // 2026-01-31T23:59:59Z
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log", 100, fake_clock);
  ASSERT_TRUE(sink) << sink.error();
  // The record's own time is left at zero, yet the files are named for 2026: the day comes from
  // the sink's clock, not from the record.
  const logs::Record r{logs::Level::info, "t", "m", {}, {}};
  (*sink)->write(r, "before midnight");
  // The day's file is there from the start; the worker dates a line as it writes it, so the
  // clock moves on only once the line is in the file.
  ASSERT_TRUE(orvane::testing::eventually(
      [&] { return read_file(dir / "launcher.log.2026-01-31") == "before midnight\n"; }));
  g_fake_now = 1769904000;  // 2026-02-01T00:00:00Z
  (*sink)->write(r, "after midnight");
  (*sink)->shutdown();
  // Read again after shutdown() to show that the second line was not added to the old day's file
  // as well.
  EXPECT_EQ(read_file(dir / "launcher.log.2026-01-31"), "before midnight\n");
  EXPECT_EQ(read_file(dir / "launcher.log.2026-02-01"), "after midnight\n");
}

TEST(DailyFileSink, DropsWhenTheQueueIsFullAndNeverBlocks) {
  TempDir dir;
  // A queue of four lines against ten thousand writes in a tight loop, so the worker falls behind
  // and some lines find no room.
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log", 4);
  ASSERT_TRUE(sink);
  const logs::Record r{logs::Level::info, "t", "m", {}, {}};
  for (int i = 0; i < 10000; ++i) (*sink)->write(r, "line");
  const auto path = (*sink)->current_path();
  // Taken after the last write, when the count can no longer grow, so it can be added to the lines
  // found in the file.
  const auto dropped = (*sink)->dropped();
  (*sink)->shutdown();
  const std::string content = read_file(path);
  const auto written = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  // Each line was either written or counted as dropped; none may vanish without being counted.
  EXPECT_EQ(written + dropped, 10000u);
  EXPECT_GT(dropped, 0u);
}

TEST(DailyFileSink, FailsWhenTheFolderIsAFile) {
  TempDir dir;
  // A plain file stands where the folder should be. The error has to come from open() itself, not
  // from a later write.
  orvane::testing::write_file(dir / "logs", "x");
  EXPECT_FALSE(logs::DailyFileSink::open(dir / "logs", "launcher.log"));
}

namespace {

// What a summary record said, copied into strings so that it can be checked after the callback has
// returned.
struct Summarised {
  std::string line;
  std::string target;
  std::string count;
  logs::Level level;
};

// Gives the named field as text, or an empty string when there is none, so a missing field fails a
// comparison with the expected text.
std::string field_of(const logs::Record& r, std::string_view name) {
  for (const auto& f : r.fields) {
    if (f.name == name) return f.value.to_string();
  }
  return {};
}

}  // namespace

TEST(RepeatSummary, LinesOfAKindPastTheFirstFewAreCountedAndSummedUpOncePerInterval) {
  using Clock = logs::RepeatSummary::Clock;
  std::vector<Summarised> out;
  // Five whole lines of a kind per ten seconds; the callback receives the summaries of the rest.
  logs::RepeatSummary summary({std::chrono::seconds(10), 5}, [&](const logs::Record& r) {
    EXPECT_EQ(r.message, "log: repeated lines left out");
    EXPECT_EQ(field_of(r, "seconds"), "10");
    out.push_back({field_of(r, "line"), field_of(r, "target"), field_of(r, "count"), r.level});
  });
  // Times are passed in by hand, so ten seconds go by without any sleeping.
  const Clock::time_point t0{};
  const logs::Record hello{
      logs::Level::info, "orvane::ipc", "ipc hello with no stated version", {}, {}};
  const logs::Record status{logs::Level::info, "orvane::ipc", "kiv call", {}, {}};
  const logs::Record refused{logs::Level::warn, "orvane::ipc", "kiv call", {}, {}};
  // admit() says whether a line is to be written whole; each true adds one here.
  std::size_t whole = 0;
  // The hundred thousand calls span only 0.1 s, well inside one interval: 5 pass and 99995 are
  // counted.
  for (int i = 0; i < 100'000; ++i)
    whole += summary.admit(hello, t0 + std::chrono::microseconds(i));
  EXPECT_EQ(whole, 5u);
  // Kinds are counted apart: another message, or the same one at another level.
  for (int i = 0; i < 7; ++i) whole += summary.admit(status, t0 + std::chrono::seconds(1));
  for (int i = 0; i < 3; ++i) whole += summary.admit(refused, t0 + std::chrono::seconds(2));
  // 5 hello lines, 5 of the 7 status lines and all 3 warnings, which stay under the limit.
  EXPECT_EQ(whole, 13u);
  // The earliest end among the kinds: hello began at 0 s, the other two at 1 s and 2 s.
  EXPECT_EQ(summary.next_due(), t0 + std::chrono::seconds(10));

  summary.flush_due(t0 + std::chrono::seconds(9));
  EXPECT_TRUE(out.empty());
  summary.flush_due(t0 + std::chrono::seconds(10));
  // Only hello's interval has ended; the status lines have until 11 s.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].line, "ipc hello with no stated version");
  EXPECT_EQ(out[0].target, "orvane::ipc");
  EXPECT_EQ(out[0].count, "99995");
  EXPECT_EQ(out[0].level, logs::Level::info);

  // The next interval starts with whole lines again; a line after it has ended brings its
  // summary out before it.
  EXPECT_TRUE(summary.admit(hello, t0 + std::chrono::seconds(10)));
  EXPECT_TRUE(summary.admit(status, t0 + std::chrono::seconds(11)));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].line, "kiv call");
  EXPECT_EQ(out[1].count, "2");
  summary.flush_all();
  // The warnings never passed their limit, and the new hello and status intervals hold one whole
  // line each.
  EXPECT_EQ(out.size(), 2u) << "nothing else was left out";
  // With no kind left to wait for, the due time is the furthest one there is.
  EXPECT_EQ(summary.next_due(), Clock::time_point::max());
}

// The timed summary writes what it counted when asked at the end of the run, never from its
// destructor: the pipeline's goes among the static destructors, after the main thread's
// per-thread line buffers are gone, and writing through them there corrupted the heap.
TEST(RepeatSummary, WhatIsCountedIsWrittenAtTheEndOfTheRunAndNotOnDestruction) {
  std::vector<std::string> out;
  std::mutex lock;
  {
    // The interval is far longer than the test, so the timer does not come due and only flush()
    // can write.
    logs::TimedRepeatSummary summary({std::chrono::seconds(600), 1}, [&](const logs::Record& r) {
      std::lock_guard held(lock);
      out.push_back(std::string(r.message));
    });
    const logs::Record r{logs::Level::info, "t", "again", {}, {}};
    EXPECT_TRUE(summary.admit(r));
    EXPECT_FALSE(summary.admit(r));
    EXPECT_FALSE(summary.admit(r));
    summary.flush();
    std::lock_guard held(lock);
    EXPECT_EQ(out, std::vector<std::string>{"log: repeated lines left out"});
    // Emptied so that anything found at the end can only have come from the destructor.
    out.clear();
    // Still refused after the flush, which leaves one counted line pending when the summary is
    // destroyed. `held` is released before that, being declared later, so a write from the
    // destructor would reach `out`.
    EXPECT_FALSE(summary.admit(r));
  }
  EXPECT_TRUE(out.empty()) << "the destructor wrote " << out.size() << " lines";
}

// Sixteen threads send a peer's hello as fast as they can: the day's file gets a handful of
// the lines and summaries that account for all the others.
TEST(RepeatSummary, AFloodOfOneLineCostsTheFileAFewLines) {
  TempDir dir;
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log");
  ASSERT_TRUE(sink);
  logs::PipelineConfig config;
  config.sinks.push_back(*sink);
  config.repeats = logs::RepeatLimits{};
  // Keeps the pipeline that was in place, to be put back before the sink is shut down.
  auto previous = logs::testing::replace(logs::testing::make(std::move(config)));
  constexpr int kThreads = 16;
  constexpr int kEach = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) logs::info("orvane::ipc", "ipc hello with no stated version");
    });
  }
  // All the lines must have been logged before the counts are flushed, or the total would fall
  // short.
  for (auto& t : threads) t.join();
  // The end of the run writes what the pipeline has counted.
  logs::flush_counted();
  logs::testing::replace(std::move(previous));
  const auto path = (*sink)->current_path();
  (*sink)->shutdown();
  const std::string text = read_file(path);
  std::size_t lines = 0, counted = 0;
  // Walks the text line by line; this relies on the last line ending in a line break too.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++lines;
    // A line written whole ends with the message. In a summary the message is quoted and other
    // fields follow, so the two cannot be confused.
    if (line.ends_with("ipc hello with no stated version")) {
      ++counted;
    } else if (const auto c = line.find(" count="); c != std::string_view::npos) {
      EXPECT_NE(line.find("log: repeated lines left out line=\"ipc hello with no stated version\""),
                std::string_view::npos)
          << line;
      // The offset skips the seven characters of " count="; the conversion stops at the first
      // character that is not a digit.
      counted += std::stoull(std::string(line.substr(c + 7)));
    }
  }
  // 16 x 20000 = 320000, whole lines and summarised ones together.
  EXPECT_EQ(counted, std::size_t{kThreads} * kEach);
  // Written whole, 320000 messages of 32 characters would take over ten million bytes; the limit
  // here is 65536.
  EXPECT_LT(text.size(), std::size_t{64} << 10) << lines << " lines";
}

// Past its cap a day's file says so once and takes nothing more that day; the next day's file
// starts afresh, and a file of an earlier run of the same day counts towards the cap.
TEST(DailyFileSink, ADaysFileStopsAtItsCap) {
  TempDir dir;
  g_fake_now = 1769860800;  // 2026-01-31T12:00:00Z
  constexpr std::uint64_t kCap = 64 << 10;
  // Stands for an earlier run's file: 1001 bytes that already use up part of the cap.
  orvane::testing::write_file(dir / "launcher.log.2026-01-31", std::string(1000, 'e') + "\n");
  // The queue holds more than the 100000 lines written below, so a missing line is due to the cap
  // and not to a full queue.
  auto sink = logs::DailyFileSink::open(dir.path(), "launcher.log", 1'000'000, fake_clock, kCap);
  ASSERT_TRUE(sink);
  const logs::Record r{logs::Level::info, "t", "m", {}, {}};
  for (int i = 0; i < 100'000; ++i) (*sink)->write(r, "line " + std::to_string(i));
  (*sink)->shutdown();
  const std::string text = read_file(dir / "launcher.log.2026-01-31");
  // The notice itself goes past the cap; the 200 bytes leave room for it.
  EXPECT_LE(text.size(), kCap + 200);
  const std::string full =
      "log: the day's file is full; its further lines are left out "
      "max_bytes=65536\n";
  EXPECT_TRUE(text.ends_with(full)) << text.substr(text.size() - 200);
  // The first match is also the one at the very end, so the notice appears just once.
  EXPECT_EQ(text.find("log: the day's file is full"), text.size() - full.size());
  // The earlier content is kept and the new lines are appended after it.
  EXPECT_TRUE(text.starts_with(std::string(1000, 'e') + "\nline 0\n"));
}
