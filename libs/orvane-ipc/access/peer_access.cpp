/*
 * Keeps grants, decline cool-downs, waiting requests and forced-mint times in maps behind one
 * mutex. A request goes through enter, which shares an AnswerSlot between the pending entry and
 * the caller; take_pending moves the entry out for its caller to settle, while drop_pending and
 * leave_pending close slots themselves. The mutex is not recursive, so the clock and the callbacks
 * given to grants_where, pending_where and prune run under it and must not call back into the same
 * object.
 */
#include "orvane-ipc/access/peer_access.hpp"

#include <algorithm>

namespace orvane::ipc {

using std::chrono::seconds;
using std::chrono::steady_clock;

seconds decline_cooldown(std::uint32_t earlier_declines) {
  // Capping the shift keeps the product well inside 64 bits however large the count grows. No
  // earlier decline gives 30 s, four give 480 s, and five give 960 s, cut to 600 s.
  const std::uint32_t doublings = std::min<std::uint32_t>(earlier_declines, 16);
  return seconds(std::min<std::int64_t>(30LL << doublings, 600));
}

std::int64_t seconds_left(steady_clock::duration remaining) {
  // The cast drops fractions: 2.9 s left gives 2, and 0.4 s gives 0, which is then raised to 1.
  const auto whole = std::chrono::duration_cast<seconds>(remaining).count();
  return std::max<std::int64_t>(whole, 1);
}

std::chrono::steady_clock::time_point PeerAccess::monotonic_now() const {
  // set_clock may replace now_ from another thread, so even reading the time takes the lock.
  std::lock_guard lock(mutex_);
  return now_();
}

void PeerAccess::set_clock(Clock monotonic) {
  std::lock_guard lock(mutex_);
  now_ = std::move(monotonic);
}

bool PeerAccess::has_grant(ProcessKey process) const {
  std::lock_guard lock(mutex_);
  return grants_.contains(process);
}

void PeerAccess::store_grant(GrantRecord grant) {
  std::lock_guard lock(mutex_);
  // Taken before the move below, which leaves grant.identity unspecified.
  const ProcessKey key = key_of(grant.identity);
  grants_.insert_or_assign(key, std::move(grant));
}

bool PeerAccess::remove_grant(ProcessKey process) {
  std::lock_guard lock(mutex_);
  return grants_.erase(process) > 0;
}

std::vector<GrantRecord> PeerAccess::grants() const {
  std::vector<GrantRecord> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, g] : grants_) out.push_back(g);
  }
  // Sorts copies, so the lock is already released here.
  std::stable_sort(out.begin(), out.end(), [](const GrantRecord& a, const GrantRecord& b) {
    return a.granted_at < b.granted_at;
  });
  return out;
}

std::vector<ProcessKey> PeerAccess::grants_where(
    const std::function<bool(const GrantRecord&)>& pred) const {
  std::vector<ProcessKey> out;
  std::lock_guard lock(mutex_);
  for (const auto& [key, g] : grants_) {
    if (pred(g)) out.push_back(key);
  }
  return out;
}

std::vector<ProcessKey> PeerAccess::all_grants() const {
  return grants_where([](const GrantRecord&) { return true; });
}

PeerAccess::Entry PeerAccess::enter(const PeerProcess& process, const RequestAccessParams& params,
                                    std::int64_t received_at) {
  const ProcessKey key = key_of(process);
  std::lock_guard lock(mutex_);
  if (auto d = declines_.find(key); d != declines_.end()) {
    const auto now = now_();
    // An expired record no longer refuses but stays in the map, so a further decline continues the
    // doubling until prune or clear_decline removes it.
    if (d->second.until > now) return Cooling{seconds_left(d->second.until - now)};
  }
  auto slot = std::make_shared<AnswerSlot>();
  // Searched before the limit is checked, so a process that already has a request waiting can join
  // it even when kMaxPendingRequests is reached. The joining caller's params are not used; the
  // request keeps those it was created with.
  for (auto& [id, p] : pending_) {
    if (p.process == key) {
      p.waiters.push_back(slot);
      return Joined{id, std::move(slot)};
    }
  }
  if (pending_.size() >= kMaxPendingRequests) return TooMany{pending_.size()};
  const std::uint64_t id = next_id_++;
  pending_.emplace(
      id, PendingRequest{build_access_request(id, process, params, received_at), {slot}, key});
  return Created{id, std::move(slot)};
}

std::optional<AccessRequest> PeerAccess::find_pending(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  return it->second.request;
}

std::optional<PendingRequest> PeerAccess::take_pending(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map's element.
  PendingRequest out = std::move(it->second);
  pending_.erase(it);
  return out;
}

bool PeerAccess::drop_pending(std::uint64_t id) {
  auto taken = take_pending(id);
  if (!taken) return false;
  // take_pending has released the lock by now, and no other thread can find the request any more,
  // so these waiters belong to this call alone.
  for (const auto& w : taken->waiters) w->close();
  return true;
}

bool PeerAccess::leave_pending(std::uint64_t id, const std::shared_ptr<AnswerSlot>& slot) {
  std::vector<std::shared_ptr<AnswerSlot>> released;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    // Another thread may have taken the request first; the slot is then left untouched, as it may
    // be about to receive an answer.
    if (it == pending_.end()) return false;
    auto& waiters = it->second.waiters;
    std::erase(waiters, slot);
    if (!waiters.empty()) return false;
    pending_.erase(it);
  }
  slot->close();
  return true;
}

std::vector<AccessRequest> PeerAccess::pending() const {
  std::vector<AccessRequest> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, p] : pending_) out.push_back(p.request);  // the map is ordered by id
  return out;
}

std::vector<std::uint64_t> PeerAccess::pending_where(
    const std::function<bool(ProcessKey)>& pred) const {
  std::vector<std::uint64_t> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, p] : pending_) {
    if (pred(p.process)) out.push_back(id);
  }
  return out;
}

seconds PeerAccess::record_decline(ProcessKey process) {
  std::lock_guard lock(mutex_);
  // A process without a record gets one with count 0, so its first decline costs 30 s. The count
  // is raised only after the cool-down is computed.
  auto& d = declines_[process];
  const seconds cooldown = decline_cooldown(d.count);
  d.until = now_() + cooldown;
  d.count += 1;
  return cooldown;
}

void PeerAccess::clear_decline(ProcessKey process) {
  std::lock_guard lock(mutex_);
  declines_.erase(process);
}

void PeerAccess::prune(const std::function<bool(ProcessKey)>& alive) {
  std::lock_guard lock(mutex_);
  std::erase_if(grants_, [&](const auto& g) { return !alive(g.first); });
  const auto now = now_();
  // Losing the record also loses its count: the next decline starts at 30 s again.
  std::erase_if(declines_, [&](const auto& d) { return d.second.until <= now; });
}

void PeerAccess::clear_grants() {
  std::lock_guard lock(mutex_);
  grants_.clear();
  forced_mints_.clear();
}

bool PeerAccess::allow_forced_mint(const std::string& identity, steady_clock::duration interval) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  auto it = forced_mints_.find(identity);
  // A refusal does not move the stored time. With a 60 s interval and a mint at 0 s, a call at 59
  // s is refused and one at 60 s is allowed.
  if (it != forced_mints_.end() && now - it->second < interval) return false;
  forced_mints_.insert_or_assign(identity, now);
  return true;
}

std::shared_ptr<PeerAccess> new_peer_access() {
  return std::make_shared<PeerAccess>();
}

}  // namespace orvane::ipc
