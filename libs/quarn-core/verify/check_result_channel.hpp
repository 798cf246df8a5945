#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/sync/semaphore.hpp"
#include "quarn-core/verify/file_check.hpp"

namespace quarn {

// What a check sends to the run: a verdict that needs work (or a failure text), for the file at
// `index` of the run's plan. With a patch-base verdict the memory permits of its content travel
// along, held until the file's job ends.
struct CheckMessage {
  std::size_t index = 0;
  std::variant<FileCheck, std::string> result;
  orvane::platform::sync::Permits memory;
};

class CheckSender;
class CheckReceiver;

// An unbounded queue from the checks to the run, so that a check never waits to send. It is
// closed for the receiver once every sender is gone; a receiver that goes away first makes the
// checks stop.
std::pair<CheckSender, CheckReceiver> open_check_channel();

namespace detail {
struct CheckChannelState;
}

class CheckSender {
 public:
  CheckSender(const CheckSender& o);
  CheckSender& operator=(const CheckSender& o);
  CheckSender(CheckSender&& o) noexcept;
  CheckSender& operator=(CheckSender&& o) noexcept;
  ~CheckSender();

  // False, the message dropped, when the receiver has gone.
  bool send(CheckMessage message) const;
  bool receiver_alive() const;

 private:
  friend std::pair<CheckSender, CheckReceiver> open_check_channel();
  explicit CheckSender(std::shared_ptr<detail::CheckChannelState> s);
  void drop();
  std::shared_ptr<detail::CheckChannelState> state_;
};

class CheckReceiver {
 public:
  CheckReceiver(CheckReceiver&&) noexcept = default;
  CheckReceiver& operator=(CheckReceiver&&) noexcept = default;
  CheckReceiver(const CheckReceiver&) = delete;
  CheckReceiver& operator=(const CheckReceiver&) = delete;
  ~CheckReceiver();

  // The next message; none once every sender is gone and the queue is empty, or once closed.
  // close() may be called from another thread while a receive() waits.
  std::optional<CheckMessage> receive();
  std::optional<CheckMessage> try_receive();
  // Stops receiving: queued messages are dropped, senders are refused.
  void close();

 private:
  friend std::pair<CheckSender, CheckReceiver> open_check_channel();
  explicit CheckReceiver(std::shared_ptr<detail::CheckChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CheckChannelState> state_;
};

}  // namespace quarn
