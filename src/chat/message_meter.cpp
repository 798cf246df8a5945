#include "chat/message_meter.hpp"

#include <algorithm>

namespace orvane::chat {

namespace {

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kMasked = 0x80;
constexpr unsigned char kOpcode = 0x0f;
constexpr unsigned char kContinuation = 0x0;
// Opcodes from 8 up are control frames, which stand alone amid a message's frames.
constexpr unsigned char kFirstControl = 0x8;
constexpr unsigned char kPing = 0x9;
// A client's frame header for a control frame's payload (at most 125 bytes): two bytes and the
// mask.
constexpr std::uint64_t kPongHeader = 6;

unsigned char byte_at(const char* header, std::size_t i) {
  return static_cast<unsigned char>(header[i]);
}

// The header's length once its first two bytes are known.
std::size_t header_length(const char* header) {
  const unsigned length7 = byte_at(header, 1) & 0x7fU;
  const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  const std::size_t mask = (byte_at(header, 1) & kMasked) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

std::uint64_t payload_length(const char* header) {
  const unsigned length7 = byte_at(header, 1) & 0x7fU;
  if (length7 < 126) return length7;
  const std::size_t bytes = length7 == 126 ? 2 : 8;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | byte_at(header, 2 + i);
  return length;
}

}  // namespace

void MessageMeter::take(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    if (part_ == Part::payload) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size()));
      if (passing_) out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      payload_left_ -= n;
      if (payload_left_ == 0) part_ = Part::header;
      continue;
    }
    const std::size_t want = header_size_ < 2 ? 2 : header_length(header_);
    const std::size_t n = std::min(want - header_size_, bytes.size());
    std::copy_n(bytes.data(), n, header_ + header_size_);
    header_size_ += n;
    bytes.remove_prefix(n);
    if (header_size_ >= 2 && header_size_ == header_length(header_)) start_frame(out);
  }
}

void MessageMeter::start_frame(std::string& out) {
  const bool fin = (byte_at(header_, 0) & kFin) != 0;
  const unsigned opcode = byte_at(header_, 0) & kOpcode;
  const std::uint64_t length = payload_length(header_);
  if (opcode < kFirstControl) {
    // Once a message has passed the cap, no data frame goes on any more: the websocket layer
    // still holds the frames of that message that came before, and would join whatever
    // continuation frames followed to them.
    if (opcode != kContinuation && !passed_cap_) {
      message_size_ = 0;
      dropping_message_ = false;
    }
    if (!dropping_message_) {
      // Here message_size_ <= cap_, so neither side can overflow.
      if (length > cap_ - message_size_) {
        dropping_message_ = true;
        passed_cap_ = true;
      } else {
        message_size_ += length;
      }
    }
    passing_ = !dropping_message_;
    if (fin && !passed_cap_) {
      message_size_ = 0;
      dropping_message_ = false;
    }
  } else {
    passing_ = true;
    if (opcode == kPing) pong_bytes_ += kPongHeader + length;
  }
  if (passing_) out.append(header_, header_size_);
  header_size_ = 0;
  payload_left_ = length;
  part_ = length > 0 ? Part::payload : Part::header;
}

}  // namespace orvane::chat
