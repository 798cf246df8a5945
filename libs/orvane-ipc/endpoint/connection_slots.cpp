#include "orvane-ipc/endpoint/connection_slots.hpp"

#include <algorithm>
#include <map>

#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/line_reader.hpp"

namespace orvane::ipc {

struct ConnectionSlots::Ticket::Table {
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<Ticket*> tickets;
};

ConnectionSlots::Ticket::Ticket(std::shared_ptr<Table> table, Connection connection)
    : table_(std::move(table)), connection_(std::move(connection)) {}

ConnectionSlots::Ticket::~Ticket() {
  {
    std::lock_guard lock(table_->mutex);
    std::erase(table_->tickets, this);
  }
  table_->freed.notify_all();
}

void ConnectionSlots::Ticket::attach(const std::shared_ptr<const ChannelClient>& client) {
  std::lock_guard lock(table_->mutex);
  client_ = client;
}

bool ConnectionSlots::Ticket::closing() const {
  std::lock_guard lock(table_->mutex);
  return closing_;
}

ConnectionSlots::ConnectionSlots(Limits limits)
    : limits_(limits), table_(std::make_shared<Ticket::Table>()) {}

std::size_t ConnectionSlots::live() const {
  std::lock_guard lock(table_->mutex);
  return table_->tickets.size();
}

std::size_t ConnectionSlots::placed() const {
  std::lock_guard lock(table_->mutex);
  return static_cast<std::size_t>(
      std::count_if(table_->tickets.begin(), table_->tickets.end(),
                    [](const Ticket* t) { return !t->closing_ && t->program_.has_value(); }));
}

std::shared_ptr<ConnectionSlots::Ticket> ConnectionSlots::take(Connection connection) {
  std::shared_ptr<Ticket> ticket(new Ticket(table_, std::move(connection)));
  std::lock_guard lock(table_->mutex);
  table_->tickets.push_back(ticket.get());
  return ticket;
}

namespace {

ConnectionSlots::Clock::time_point last_input(const ConnectionSlots::Connection& c) {
  return c.activity ? c.activity->last_input_at() : ConnectionSlots::Clock::time_point{};
}

// The reader waits with nothing unread: the peer has nothing under way.
bool reader_idle(const ConnectionSlots::Connection& c) {
  if (!c.activity || !c.activity->waiting.load()) return false;
  return !(c.has_unread_input && c.has_unread_input());
}

}  // namespace

ConnectionSlots::ArrivalRoom ConnectionSlots::make_arrival_room(Clock::time_point deadline) {
  ArrivalRoom made;
  std::function<void()> close;
  std::unique_lock lock(table_->mutex);
  auto room = [&] {
    const auto arriving =
        std::count_if(table_->tickets.begin(), table_->tickets.end(),
                      [](const Ticket* t) { return !t->closing_ && !t->program_.has_value(); });
    return static_cast<std::size_t>(arriving) < limits_.arrivals &&
           table_->tickets.size() < limits_.places + limits_.arrivals;
  };
  if (room()) {
    made.room = true;
    return made;
  }
  // Of the arrivals whose reader still waits for their opening request, the one that sent
  // something last the longest ago (or nothing at all).
  Ticket* chosen = nullptr;
  for (Ticket* t : table_->tickets) {
    if (t->closing_ || t->program_ || !reader_idle(t->connection_)) continue;
    if (chosen == nullptr || last_input(t->connection_) < last_input(chosen->connection_))
      chosen = t;
  }
  if (chosen != nullptr) {
    chosen->closing_ = true;
    made.closed_one = true;
    close = chosen->connection_.close;
    lock.unlock();
    // Outside the lock: the last part of the connection may let go of its ticket at once.
    if (close) close();
    lock.lock();
  }
  made.room = table_->freed.wait_until(lock, deadline, room);
  return made;
}

ConnectionSlots::Placing ConnectionSlots::place(Ticket& ticket, const Newcomer& who) {
  Placing placing;
  std::function<void()> close;
  {
    std::lock_guard lock(table_->mutex);
    // Closed while it was being looked into: the channel was switched off, say.
    if (ticket.closing_) return placing;
    auto kept = [](const Ticket* t) {
      if (t->kept_) return true;
      const auto client = t->client_.lock();
      return client && client->granted.load();
    };
    const bool keeps = who.started_by_launcher || who.granted;
    // Each program's share: its places that are not kept.
    std::map<ProgramKey, std::size_t> held;
    std::size_t taken = 0;
    std::size_t ordinary = 0;
    std::size_t own_tree = 0;
    for (const Ticket* t : table_->tickets) {
      if (t->closing_ || !t->program_) continue;
      ++taken;
      if (t->tree_ == who.tree) ++own_tree;
      if (kept(t)) continue;
      ++held[*t->program_];
      ++ordinary;
    }
    const std::size_t own = held[who.program];
    if ((keeps ? own_tree : own) >= limits_.per_program) {
      placing.outcome = Outcome::over_program_limit;
      return placing;
    }
    const bool free_place =
        taken < limits_.places && (keeps || ordinary < limits_.places - limits_.reserved);
    if (!free_place) {
      // The program to take a place from holds the most; a newcomer that is neither started by
      // the launcher nor granted takes one only from a program that holds two more than its own.
      const std::size_t at_least = keeps ? 1 : own + 2;
      Ticket* chosen = nullptr;
      auto better = [&](const Ticket* a, const Ticket* b) {
        const std::size_t ha = held[*a->program_], hb = held[*b->program_];
        if (ha != hb) return ha > hb;
        const bool ia = reader_idle(a->connection_), ib = reader_idle(b->connection_);
        if (ia != ib) return ia;
        return last_input(a->connection_) < last_input(b->connection_);
      };
      for (Ticket* t : table_->tickets) {
        if (t->closing_ || !t->program_ || kept(t)) continue;
        if (!keeps && *t->program_ == who.program) continue;
        if (held[*t->program_] < at_least) continue;
        const auto client = t->client_.lock();
        // One that is leaving already takes nothing from anyone by being closed.
        if (!client || client->ended()) continue;
        if (chosen == nullptr || better(t, chosen)) chosen = t;
      }
      if (chosen == nullptr) return placing;
      chosen->closing_ = true;
      close = chosen->connection_.close;
      placing.closed = std::string();
      if (const auto client = chosen->client_.lock()) placing.closed = client->label;
    }
    ticket.program_ = who.program;
    ticket.tree_ = who.tree;
    ticket.kept_ = keeps;
    placing.outcome = Outcome::placed;
  }
  // Outside the lock: the last part of the connection may let go of its ticket at once.
  if (close) close();
  return placing;
}

std::size_t ConnectionSlots::close_unplaced() {
  std::vector<std::function<void()>> closes;
  {
    std::lock_guard lock(table_->mutex);
    for (Ticket* t : table_->tickets) {
      if (t->closing_ || t->program_) continue;
      t->closing_ = true;
      closes.push_back(t->connection_.close);
    }
  }
  for (const auto& close : closes) {
    if (close) close();
  }
  return closes.size();
}

}  // namespace orvane::ipc
