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

#include "orvane-ipc/identity/process_tree.hpp"
#include "orvane-ipc/identity/program_key.hpp"

namespace orvane::ipc {

class ChannelClient;
struct ReadActivity;

// The loopback TCP connections of the channel, each counted from its accept until every part of
// it (reader, writer, shutdown handle) has let go.
//
// A connection arrives first: it waits for its opening request and for its program to be found,
// and a few may do so at once. It then takes one of the places, or is turned away. Places are
// kept for what matters rather than for whoever is quietest:
// - a program's share is its places that are neither started by the launcher nor granted. One
//   program (every copy of one executable of one user, whether its parent still runs or it left
//   it as a daemon does) holds at most `per_program` of them;
// - a connection started by the launcher or granted keeps its place outside any share: it finds
//   one while its own process tree (a process and the copies it forks of itself) holds fewer
//   than `per_program`, whatever the other copies of its executable hold;
// - `reserved` of the places are for programs the launcher started and programs that hold a
//   grant: the others together hold at most `places - reserved`;
// - when there is no place for a newcomer, one is taken from the program whose share is the
//   largest, however busy or quiet it is, never from a place started by the launcher or
//   granted. A newcomer started by the launcher or granted takes it from any program; any other
//   newcomer only from a program whose share is at least two more than its own, so that
//   programs of equal share never take places from each other in turn;
// - a newcomer turned away by its own program's limit takes nothing from anyone.
class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t places = 16;
    std::size_t reserved = 4;
    std::size_t per_program = 4;
    // Connections that may be waiting for their opening request or their program at once.
    std::size_t arrivals = 8;
  };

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
    // The client the connection became, once it has its place.
    void attach(const std::shared_ptr<const ChannelClient>& client);
    // Whether the connection was closed by the slots (for a newcomer, or as not placed yet).
    bool closing() const;

   private:
    friend class ConnectionSlots;
    struct Table;
    Ticket(std::shared_ptr<Table> table, Connection connection);
    std::shared_ptr<Table> table_;
    Connection connection_;
    // Under the table's lock:
    std::weak_ptr<const ChannelClient> client_;
    std::optional<ProgramKey> program_;  // set once the connection has a place
    TreeKey tree_;
    bool kept_ = false;  // started by the launcher, or granted when placed
    bool closing_ = false;
  };

  // Who asks for a place.
  struct Newcomer {
    ProgramKey program;
    TreeKey tree;
    bool started_by_launcher = false;
    bool granted = false;
  };
  enum class Outcome { placed, over_program_limit, no_place };
  struct Placing {
    Outcome outcome = Outcome::no_place;
    // The label of the connection closed to make the place ("" for one not attached yet).
    std::optional<std::string> closed;
  };

  explicit ConnectionSlots(Limits limits);

  const Limits& limits() const { return limits_; }
  // Every connection that holds a slot.
  std::size_t live() const;
  // The connections that hold a place and are not being closed.
  std::size_t placed() const;
  // A slot for a new connection, as one that arrives: the caller makes room for it first.
  std::shared_ptr<Ticket> take(Connection connection);
  // Whether a newcomer may arrive now. When as many are arriving as may, the arrival whose
  // reader still waits for its opening request and that sent something last the longest ago is
  // closed for it, and the newcomer waits until the deadline for room.
  struct ArrivalRoom {
    bool room = false;
    bool closed_one = false;
  };
  ArrivalRoom make_arrival_room(Clock::time_point deadline);
  // Gives an arrived connection a place, closing another for it where the rules allow.
  Placing place(Ticket& ticket, const Newcomer& who);
  // Closes every connection that has no place yet; how many.
  std::size_t close_unplaced();

 private:
  Limits limits_;
  std::shared_ptr<Ticket::Table> table_;
};

}  // namespace orvane::ipc
