/*
 * Tests the filter that drops noisy HTTP frame records: on its own over a table of records, then
 * inside a log pipeline where its effect is seen in what the capture receives. Between the two it
 * tests the sixteen-byte prefix buffer, whose limit explains the table rows with a character at
 * the cut.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "launcher-core/log_noise/log_noise.hpp"
#include "platform/http/frame_targets.hpp"
#include "platform/log/log.hpp"
#include "support/log_capture.hpp"

namespace logs = orvane::platform::log;
using orvane::core::FramePrefix;
using orvane::core::is_noise_record;
using orvane::platform::http::kFrameReadTarget;
using orvane::platform::http::kFrameWriteTarget;

namespace {

struct NoiseCase {
  const char* what;
  logs::Level level;
  std::string_view target;
  std::vector<logs::Field> fields;
  // True when the filter should call the record noise, so that it never reaches an output.
  bool dropped;
};

}  // namespace

TEST(LogNoise, DropsOnlyDebugFlowControlDataAndPingFrames) {
  using L = logs::Level;
  const auto R = kFrameReadTarget;
  const auto W = kFrameWriteTarget;
  // A row is dropped when level, target and the first word of the first frame field all match. The
  // rows marked false break one of these: another word or case, a field of another name or type, a
  // level above or below debug, or a target that is merely the parent or child of a frame target.
  const std::vector<NoiseCase> cases = {
      {"window update", L::debug, W, {{"frame", "WindowUpdate { size_increment: 5177345 }"}}, true},
      {"data", L::debug, R, {{"frame", "Data { stream_id: StreamId(1) }"}}, true},
      {"ping", L::debug, R, {{"frame", "Ping { ack: true }"}}, true},
      {"bare word", L::debug, R, {{"frame", "Data"}}, true},
      {"after other fields", L::debug, R, {{"conn", 3}, {"frame", "Ping { ack: false }"}}, true},
      {"headers", L::debug, W, {{"frame", "Headers { stream_id: StreamId(1) }"}}, false},
      {"longer word", L::debug, W, {{"frame", "DataFrame"}}, false},
      {"lower case", L::debug, W, {{"frame", "data { }"}}, false},
      {"first frame field", L::debug, R, {{"frame", "Headers { }"}, {"frame", "Data { }"}}, false},
      {"no frame field", L::debug, R, {{"framing", "Data { }"}}, false},
      {"not text", L::debug, R, {{"frame", 7}}, false},
      {"trace", L::trace, R, {{"frame", "Data { }"}}, false},
      {"info", L::info, R, {{"frame", "Data { }"}}, false},
      {"parent", L::debug, "orvane::platform::http", {{"frame", "Data { }"}}, false},
      {"child", L::debug, "orvane::platform::http::frame_read::conn", {{"frame", "Data"}}, false},
      // 14 ASCII bytes and a two-byte character fill the 16 bytes exactly.
      {"character kept whole", L::debug, R, {{"frame", "Data { id: 12 \xC3\xA9 }"}}, true},
      // One more ASCII byte cuts the character: the prefix is not UTF-8, so there is no word.
      {"character cut", L::debug, R, {{"frame", "Data { id: 123 \xC3\xA9 }"}}, false},
      {"invalid UTF-8", L::debug, R, {{"frame", "Data\xFF"}}, false},
  };
  for (const auto& c : cases) {
    const logs::Record r{c.level, c.target, "frame", c.fields, {}};
    EXPECT_EQ(is_noise_record(r), c.dropped) << c.what;
  }
}

TEST(LogNoise, FramePrefixKeepsTheFirstSixteenBytes) {
  FramePrefix p;
  p.write("Window");
  // Six bytes are in already, so ten of these fit, up to the s; the third write finds the buffer
  // full and adds nothing.
  p.write("Update { stream_id");
  p.write("more");
  EXPECT_EQ(p.bytes(), "WindowUpdate { s");

  FramePrefix cut;
  cut.write("fifteen bytes..");
  cut.write("\xE2\x82\xAC");  // a three-byte character: only its lead byte fits
  EXPECT_EQ(cut.bytes(), "fifteen bytes..\xE2");
  // The raw bytes keep the cut character, but as text they are not valid UTF-8, which gives an
  // empty string.
  EXPECT_EQ(cut.text(), "");
}

TEST(LogNoise, PipelineDropsNoiseBeforeTheOutputs) {
  // The level lets debug records through, so a record that is missing was dropped by the filter.
  orvane::testing::LogCapture capture("debug", &is_noise_record);
  logs::debug(kFrameWriteTarget, "send frame", {{"frame", "WindowUpdate { size_increment: 1 }"}});
  logs::debug(kFrameWriteTarget, "send frame", {{"frame", "Headers { stream_id: 1 }"}});
  logs::debug(kFrameWriteTarget, "send frame", {{"frame", "DataFrame"}});
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u) << capture.dump();
  EXPECT_EQ(records[0].field("frame"), "Headers { stream_id: 1 }");
  EXPECT_EQ(records[1].field("frame"), "DataFrame");
}
