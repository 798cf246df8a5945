#include "orvane-ipc/endpoint/connection_slots.hpp"

#include <algorithm>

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

std::optional<std::string> ConnectionSlots::close_idlest() {
  std::function<void()> close;
  std::string label;
  {
    std::lock_guard lock(table_->mutex);
    Ticket* idlest = nullptr;
    Clock::time_point since{};
    for (Ticket* t : table_->tickets) {
      if (t->closing_) continue;
      const auto client = t->client_.lock();
      if (!nothing_pending(t->connection_, client.get())) continue;
      const auto at = t->connection_.activity->last_input_at();
      if (idlest == nullptr || at < since) {
        idlest = t;
        since = at;
      }
    }
    if (idlest == nullptr) return std::nullopt;
    idlest->closing_ = true;
    close = idlest->connection_.close;
    if (const auto client = idlest->client_.lock()) label = client->label;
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
