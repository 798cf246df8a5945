#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::chat {

// Follows the frames a websocket server sends and sums the payload of the message under way (its
// first frame and the continuation frames up to the one with FIN set). The websocket layer caps
// each frame but joins a message's frames without a limit, so this is what holds a message to
// `cap` bytes.
//
// The bytes read from the server go in; the bytes that may go on to the websocket layer come
// out, whole frames at a time as far as their headers go: a frame's header is held back until it
// is complete. A message that passes the cap loses its frames from the one that took it past, and
// no data frame after it goes on either; control frames, those amid the dropped ones included, go
// on unchanged, so that the close handshake still works.
class MessageMeter {
 public:
  explicit MessageMeter(std::uint64_t cap) : cap_(cap) {}

  // Appends to `out` what of `bytes` goes on.
  void take(std::string_view bytes, std::string& out);
  // A message has passed the cap.
  bool passed_cap() const { return passed_cap_; }
  // The bytes of the pong frames that the websocket layer owes the server for the ping frames
  // let through so far (each pong echoes its ping's payload, under a masked header).
  std::uint64_t pong_bytes() const { return pong_bytes_; }

 private:
  enum class Part : std::uint8_t { header, payload };

  // Decides about the frame whose header is complete in header_.
  void start_frame(std::string& out);

  std::uint64_t cap_;
  Part part_ = Part::header;
  char header_[14] = {};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
  bool passing_ = true;             // the frame under way goes on
  std::uint64_t message_size_ = 0;  // the payload of the data message under way so far
  bool dropping_message_ = false;   // the data message under way passed the cap
  bool passed_cap_ = false;
  std::uint64_t pong_bytes_ = 0;
};

}  // namespace orvane::chat
