#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::ipc {

class ChannelClient;
struct ReadActivity;

// The loopback TCP connections of the channel, each counted from its accept until every part of
// it (reader, writer, shutdown handle) has let go, and what tells whether one may be closed for
// a newcomer: a connection may go when it holds no grant, is not of a program the launcher
// started, has been quiet for a while and has nothing pending (its reader waits with nothing
// unread, and nothing is left to write).
class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;

  // What the slots need of one connection.
  struct Connection {
    std::shared_ptr<ReadActivity> activity;
    std::function<void()> close;             // shuts the connection down in both directions
    std::function<bool()> has_unread_input;  // bytes have come that no one has read yet
  };

  // One connection's slot, held by every part of the connection; the slot is free again once
  // the last holder lets go.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    // The client the connection became, once it is attached; a program the launcher started is
    // kept like a granted one.
    void attach(const std::shared_ptr<const ChannelClient>& client,
                bool started_by_launcher = false);
    // Whether the connection was closed by the slots (for a newcomer, or as not attached yet).
    bool closing() const;

   private:
    friend class ConnectionSlots;
    struct Table;
    Ticket(std::shared_ptr<Table> table, Connection connection);
    std::shared_ptr<Table> table_;
    Connection connection_;
    // Under the table's lock:
    std::weak_ptr<const ChannelClient> client_;
    // The client's process (pid, start time) once attached; the connections not attached yet
    // count as one program.
    std::optional<std::pair<std::int32_t, std::uint64_t>> program_;
    bool started_by_launcher_ = false;
    bool closing_ = false;
  };

  explicit ConnectionSlots(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  std::size_t live() const;
  // A slot for a new connection, whether or not one is free: the caller makes room first.
  std::shared_ptr<Ticket> take(Connection connection);
  // Closes one of the connections that may go and have been quiet for at least `min_idle`: of
  // the program that holds the most places, the one quiet the longest. Gives its client's label
  // ("" before it was attached); none when no connection may go.
  std::optional<std::string> close_idlest(Clock::duration min_idle,
                                          Clock::time_point now = Clock::now());
  // Closes every connection that has not become a client yet; how many.
  std::size_t close_unattached();
  // Waits until fewer than `capacity` slots are taken, or the deadline; true when one is free.
  bool wait_for_room(Clock::time_point deadline);

 private:
  std::size_t capacity_;
  std::shared_ptr<Ticket::Table> table_;
};

}  // namespace orvane::ipc
