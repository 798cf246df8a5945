#include "app/page_events.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace orvane {

namespace {

struct Entry {
  std::string event;
  std::string payload;
  std::optional<std::string> key;
  PageEvents::Taken taken;
  bool replaced = false;
};

using Slot = std::pair<std::string, std::string>;  // event name and key

}  // namespace

struct PageEvents::State : std::enable_shared_from_this<State> {
  State(Post p, Deliver d, OnMain m, Limits l)
      : post(std::move(p)), deliver(std::move(d)), on_main(std::move(m)), limits(l) {}

  Post post;
  Deliver deliver;
  OnMain on_main;
  Limits limits;

  mutable std::mutex mutex;
  std::condition_variable room;
  std::deque<std::shared_ptr<Entry>> queue;
  std::map<std::string, std::size_t, std::less<>> waiting;  // by name, those not replaced
  std::map<Slot, std::shared_ptr<Entry>> latest;            // the waiting one of each slot
  std::set<Slot> slots_with_page;
  std::size_t with_page = 0;
  bool pumping = false;  // a pump is posted and has not run yet

  // Under the lock: whether a pump is to be posted, as one may hand something over and none is
  // posted. The caller posts it once it has let go of the lock: posted from the event-loop
  // thread, it may run at once.
  bool claim_pump() {
    if (pumping || queue.empty() || with_page >= limits.in_flight) return false;
    pumping = true;
    return true;
  }
  void post_pump() {
    post([self = shared_from_this()] { self->pump(); });
  }

  // On the event-loop thread: hands over what may go, in order.
  void pump() {
    std::vector<std::shared_ptr<Entry>> out;
    {
      std::lock_guard lock(mutex);
      pumping = false;
      while (!queue.empty() && with_page < limits.in_flight) {
        const auto& front = queue.front();
        if (front->replaced) {
          queue.pop_front();
          continue;
        }
        // The one before it with the same name and key is still with the page: what comes
        // after it waits too, so that the order holds.
        if (front->key && slots_with_page.contains(Slot{front->event, *front->key})) break;
        auto entry = front;
        queue.pop_front();
        --waiting[entry->event];
        if (entry->key) {
          const Slot slot{entry->event, *entry->key};
          latest.erase(slot);
          slots_with_page.insert(slot);
        }
        ++with_page;
        out.push_back(std::move(entry));
      }
    }
    room.notify_all();
    for (auto& entry : out) {
      deliver(entry->event, entry->payload,
              [self = shared_from_this(), entry] { self->taken(*entry); });
    }
  }

  void taken(Entry& entry) {
    bool pump_now = false;
    {
      std::lock_guard lock(mutex);
      --with_page;
      if (entry.key) slots_with_page.erase(Slot{entry.event, *entry.key});
      pump_now = claim_pump();
    }
    if (pump_now) post_pump();
    if (entry.taken) entry.taken();
  }
};

PageEvents::PageEvents(Post post, Deliver deliver, OnMain on_main, Limits limits)
    : state_(std::make_shared<State>(std::move(post), std::move(deliver), std::move(on_main),
                                     limits)) {}

PageEvents::PageEvents(Post post, Deliver deliver, OnMain on_main)
    : PageEvents(std::move(post), std::move(deliver), std::move(on_main), Limits{}) {}

PageEvents::~PageEvents() = default;

void PageEvents::send(std::string event, std::string payload_json, std::optional<std::string> key,
                      Taken taken) {
  auto& s = *state_;
  Taken replaced_taken;
  bool pump_now = false;
  {
    std::unique_lock lock(s.mutex);
    auto entry = std::make_shared<Entry>(
        Entry{std::move(event), std::move(payload_json), std::move(key), std::move(taken)});
    if (entry->key) {
      auto& latest = s.latest[Slot{entry->event, *entry->key}];
      if (latest) {
        latest->replaced = true;
        --s.waiting[latest->event];
        replaced_taken = std::move(latest->taken);
      }
      latest = entry;
    } else if (!entry->taken && !(s.on_main && s.on_main())) {
      const auto deadline = std::chrono::steady_clock::now() + s.limits.wait;
      s.room.wait_until(lock, deadline, [&] {
        const auto it = s.waiting.find(entry->event);
        return it == s.waiting.end() || it->second < s.limits.queued;
      });
    }
    ++s.waiting[entry->event];
    s.queue.push_back(std::move(entry));
    pump_now = s.claim_pump();
  }
  if (pump_now) s.post_pump();
  if (replaced_taken) replaced_taken();
}

std::size_t PageEvents::waiting(std::string_view event) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->waiting.find(event);
  return it == state_->waiting.end() ? 0 : it->second;
}

std::size_t PageEvents::with_page() const {
  std::lock_guard lock(state_->mutex);
  return state_->with_page;
}

namespace {

std::string text_member(const platform::json::Value& payload, std::string_view name) {
  const auto* v = payload.is_object() ? payload.find(name) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

std::optional<std::string> last_value_key(std::string_view event,
                                          const platform::json::Value& payload) {
  if (event == "peers-changed" || event == "accelerator-progress") return std::string();
  if (event == "update-progress") {
    const std::string kind = text_member(payload, "kind");
    if (kind == "network") return kind;
    if (kind == "patch_progress") return kind + '\n' + text_member(payload, "path");
    return std::nullopt;
  }
  if (event == "relocate-progress") {
    const std::string stage = text_member(payload, "stage");
    if (stage == "done" || stage == "error") return std::nullopt;
    return stage + '\n' + text_member(payload, "app_id");
  }
  if (event == "kiv-progress") return text_member(payload, "name");
  if (event == "self-update-progress" && text_member(payload, "kind") == "progress")
    return std::string();
  return std::nullopt;
}

}  // namespace orvane
