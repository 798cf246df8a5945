#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/log/record.hpp"

// The HTTP client logs every HTTP/2 frame it reads or writes at debug level. Flow-control,
// data and ping frames arrive by the thousand during a download and drown everything else, so
// start-up installs `is_noise_record` as the pipeline's drop predicate when the user has not
// asked for a filter of their own. It runs on the emitting thread for every record and
// therefore allocates nothing.
namespace orvane::core {

// Keeps the first 16 bytes written into it and ignores the rest. A character that does not fit
// whole keeps the bytes of it that fit, so the content may end inside a UTF-8 sequence.
class FramePrefix {
 public:
  static constexpr std::size_t kCapacity = 16;

  void write(std::string_view bytes);

  std::string_view bytes() const { return {buf_.data(), len_}; }
  // The content as text; empty when it is not valid UTF-8.
  std::string_view text() const;

 private:
  std::array<char, kCapacity> buf_{};
  std::size_t len_ = 0;
};

// The text form of the first field named "frame" (later fields are not looked at); empty when
// the record has none.
FramePrefix capture_frame_field(const platform::log::Record& record);

// True when the captured text starts with the word (the longest run of ASCII letters and
// digits) "WindowUpdate", "Data" or "Ping".
bool is_noise_frame(const FramePrefix& frame);

// The drop predicate: true only for a debug record of one of the two HTTP/2 frame targets
// whose frame is noise.
bool is_noise_record(const platform::log::Record& record);

}  // namespace orvane::core
