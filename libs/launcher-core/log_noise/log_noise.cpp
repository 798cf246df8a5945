/*
 * Tells from a log record alone whether it reports a routine HTTP/2 frame. is_noise_record tests
 * the level and target first; only then does capture_frame_field copy the start of the "frame"
 * field into a FramePrefix held by value, whose first word is_noise_frame compares. A record
 * without that field, or whose captured bytes are not valid UTF-8, yields an empty word and so is
 * not noise.
 */
#include "launcher-core/log_noise/log_noise.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/http/frame_targets.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::core {

namespace log = platform::log;

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Formats into the prefix through a stack buffer: the same text as FieldValue::to_string,
// without its allocation.
template <typename T>
void write_formatted(FramePrefix& out, T value) {
  char buf[FramePrefix::kCapacity];
  const auto r = fmt::format_to_n(buf, sizeof buf, "{}", value);
  // format_to_n reports the length the whole text would have had, not what it stored: a 20-digit
  // integer gives r.size 20 with 16 characters in buf, so the length is capped before it is used.
  out.write({buf, std::min(r.size, sizeof buf)});
}

void write_value(FramePrefix& out, const log::FieldValue& v) {
  using Kind = log::FieldValue::Kind;
  switch (v.kind()) {
    case Kind::text:
      out.write(v.text());
      return;
    case Kind::signed_integer:
      write_formatted(out, v.as_signed());
      return;
    case Kind::unsigned_integer:
      write_formatted(out, v.as_unsigned());
      return;
    case Kind::floating:
      write_formatted(out, v.as_double());
      return;
    case Kind::boolean:
      out.write(v.as_bool() ? "true" : "false");
      return;
  }
}

}  // namespace

void FramePrefix::write(std::string_view bytes) {
  // len_ never passes kCapacity, so the subtraction cannot wrap. With 12 bytes held, a write of 10
  // copies 4, and later writes copy none.
  const std::size_t n = std::min(bytes.size(), kCapacity - len_);
  std::copy_n(bytes.data(), n, buf_.data() + len_);
  len_ += n;
}

std::string_view FramePrefix::text() const {
  const std::string_view b = bytes();
  return platform::text::is_valid_utf8(b) ? b : std::string_view{};
}

FramePrefix capture_frame_field(const log::Record& record) {
  FramePrefix out;
  for (const auto& field : record.fields) {
    if (field.name == "frame") {
      write_value(out, field.value);
      break;
    }
  }
  return out;
}

bool is_noise_frame(const FramePrefix& frame) {
  const std::string_view text = frame.text();
  const auto end = std::find_if_not(text.begin(), text.end(), is_ascii_alnum);
  // The whole word is compared, so "Data { id: 1 }" matches and "DataExtra" does not. The longest
  // word looked for has 12 characters, so the 16 bytes kept also show whether it ends there.
  const std::string_view word = text.substr(0, static_cast<std::size_t>(end - text.begin()));
  return word == "WindowUpdate" || word == "Data" || word == "Ping";
}

bool is_noise_record(const log::Record& record) {
  if (record.level != log::Level::debug) return false;
  if (record.target != platform::http::kFrameReadTarget &&
      record.target != platform::http::kFrameWriteTarget) {
    return false;
  }
  return is_noise_frame(capture_frame_field(record));
}

}  // namespace orvane::core
