#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane {

// The events on their way to the page, between the threads that send them and the event-loop
// thread that hands them over, in the order they were sent:
// - an event whose last value is all the page reads (the channel's peers changed, a progress
//   figure) takes the place of the one with its name and key still waiting, and goes out only
//   once the page has taken the one before it, so a flood of them is one on its way and one
//   waiting;
// - at most `in_flight` events are with the page at once, counted by its receipts;
// - a sender off the event-loop thread, of an event that neither replaces nor carries a receipt
//   of its own (which its sender counts), waits while `queued` of that name are waiting, until
//   `wait` has passed, so that a flood pushes back on whoever causes it.
class PageEvents {
 public:
  using Taken = std::function<void()>;
  // Hands one event to the page, on the event-loop thread; `taken` is to be called once the page
  // has run it, or once it is clear that it will not.
  using Deliver =
      std::function<void(const std::string& event, const std::string& payload, Taken taken)>;
  // Runs a function on the event-loop thread.
  using Post = std::function<void(std::function<void()>)>;
  // Whether the calling thread is the event-loop thread.
  using OnMain = std::function<bool()>;

  struct Limits {
    std::size_t in_flight = 64;
    std::size_t queued = 256;
    std::chrono::milliseconds wait{std::chrono::seconds(10)};
  };

  PageEvents(Post post, Deliver deliver, OnMain on_main, Limits limits);
  PageEvents(Post post, Deliver deliver, OnMain on_main);
  ~PageEvents();
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Queues an event; `key` names the value it replaces (none: it replaces nothing). `taken` is
  // called once the page has run it, or at once when a later one took its place.
  void send(std::string event, std::string payload_json, std::optional<std::string> key = {},
            Taken taken = {});

  // The events of this name still waiting, and all those with the page.
  std::size_t waiting(std::string_view event) const;
  std::size_t with_page() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The key under which an event replaces the one still waiting with its name, when what the page
// reads of it is its last value: "peers-changed"; the network figure and each file's patch
// progress among the install's steps; a move's progress within one of its stages; a package's
// download; the Accelerator's download; the launcher update's download before its end. None for
// every other event, and for every step the page counts or needs in order.
std::optional<std::string> last_value_key(std::string_view event,
                                          const platform::json::Value& payload);

}  // namespace orvane
