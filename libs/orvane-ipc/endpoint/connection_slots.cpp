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

void ConnectionSlots::Ticket::attach(const std::shared_ptr<const ChannelClient>& client,
                                     bool started_by_launcher) {
  std::lock_guard lock(table_->mutex);
  client_ = client;
  if (client && client->peer && client->peer->process)
    program_ = std::pair{client->peer->process->pid, client->peer->process->start_time};
  started_by_launcher_ = started_by_launcher;
}

bool ConnectionSlots::Ticket::closing() const {
  std::lock_guard lock(table_->mutex);
  return closing_;
}

ConnectionSlots::ConnectionSlots(std::size_t capacity)
    : capacity_(capacity), table_(std::make_shared<Ticket::Table>()) {}

std::size_t ConnectionSlots::live() const {
  std::lock_guard lock(table_->mutex);
  return table_->tickets.size();
}

std::shared_ptr<ConnectionSlots::Ticket> ConnectionSlots::take(Connection connection) {
  std::shared_ptr<Ticket> ticket(new Ticket(table_, std::move(connection)));
  std::lock_guard lock(table_->mutex);
  table_->tickets.push_back(ticket.get());
  return ticket;
}

namespace {

// Whether the connection has nothing of the peer's to handle and nothing of its own to write.
bool nothing_pending(const ConnectionSlots::Connection& c, const ChannelClient* client) {
  if (!c.activity || !c.activity->waiting.load()) return false;
  if (c.has_unread_input && c.has_unread_input()) return false;
  if (client == nullptr) return true;
  if (client->granted.load() || client->ended()) return false;
  return client->progress->finished() >= client->progress->queued();
}

}  // namespace

std::optional<std::string> ConnectionSlots::close_idlest(Clock::duration min_idle,
                                                         Clock::time_point now) {
  std::function<void()> close;
  std::string label;
  {
    std::lock_guard lock(table_->mutex);
    // The places each program holds, those already being closed left out.
    std::map<std::optional<std::pair<std::int32_t, std::uint64_t>>, std::size_t> places;
    for (const Ticket* t : table_->tickets) {
      if (!t->closing_) ++places[t->program_];
    }
    Ticket* chosen = nullptr;
    std::size_t chosen_places = 0;
    Clock::time_point since{};
    for (Ticket* t : table_->tickets) {
      if (t->closing_ || t->started_by_launcher_) continue;
      const auto client = t->client_.lock();
      if (!nothing_pending(t->connection_, client.get())) continue;
      const auto at = t->connection_.activity->last_input_at();
      if (now - at < min_idle) continue;
      const std::size_t held = places[t->program_];
      if (chosen == nullptr || held > chosen_places || (held == chosen_places && at < since)) {
        chosen = t;
        chosen_places = held;
        since = at;
      }
    }
    if (chosen == nullptr) return std::nullopt;
    chosen->closing_ = true;
    close = chosen->connection_.close;
    if (const auto client = chosen->client_.lock()) label = client->label;
  }
  // Outside the lock: the last part of the connection may let go of its ticket at once.
  if (close) close();
  return label;
}

std::size_t ConnectionSlots::close_unattached() {
  std::vector<std::function<void()>> closes;
  {
    std::lock_guard lock(table_->mutex);
    for (Ticket* t : table_->tickets) {
      if (t->closing_ || !t->client_.expired()) continue;
      t->closing_ = true;
      closes.push_back(t->connection_.close);
    }
  }
  for (const auto& close : closes) {
    if (close) close();
  }
  return closes.size();
}

bool ConnectionSlots::wait_for_room(Clock::time_point deadline) {
  std::unique_lock lock(table_->mutex);
  return table_->freed.wait_until(lock, deadline,
                                  [&] { return table_->tickets.size() < capacity_; });
}

}  // namespace orvane::ipc
