#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane-ipc/access/access_request.hpp"
#include "orvane-ipc/access/answer_slot.hpp"
#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

// A process as the access state knows it: its pid with its start time.
struct ProcessKey {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  auto operator<=>(const ProcessKey&) const = default;
};
inline ProcessKey key_of(const PeerProcess& p) {
  return {p.pid, p.start_time};
}

// A process's consent, valid while that process lives.
struct GrantRecord {
  PeerProcess identity;
  std::optional<std::string> purpose;
  std::optional<std::string> client_name;
  std::optional<std::string> project_path;  // as the program claimed it
  std::int64_t granted_at = 0;
  bool standing = false;  // "always", or an always-allowed project; false for "once"
};

struct DeclineRecord {
  std::chrono::steady_clock::time_point until;
  std::uint32_t count = 0;
};

struct PendingRequest {
  AccessRequest request;
  std::vector<std::shared_ptr<AnswerSlot>> waiters;  // in the order they joined
  ProcessKey process;
};

inline constexpr std::size_t kMaxPendingRequests = 4;
// 30 s doubled with every decline of the same process, never more than 600 s.
std::chrono::seconds decline_cooldown(std::uint32_t earlier_declines);
// Whole seconds still to wait, 1 in the last second.
std::int64_t seconds_left(std::chrono::steady_clock::duration remaining);

// The grants, declines and waiting prompts of one launcher run, behind one lock that is held
// only for the map operations here. Nothing of it is saved.
class PeerAccess {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PeerAccess(Clock monotonic = [] { return std::chrono::steady_clock::now(); })
      : now_(std::move(monotonic)) {}
  PeerAccess(const PeerAccess&) = delete;
  PeerAccess& operator=(const PeerAccess&) = delete;

  std::chrono::steady_clock::time_point monotonic_now() const;
  // For tests: another monotonic clock from now on.
  void set_clock(Clock monotonic);

  bool has_grant(ProcessKey process) const;
  void store_grant(GrantRecord grant);  // replaces an earlier one of the process
  bool remove_grant(ProcessKey process);
  // Grants by grantedAt, then by when they were made.
  std::vector<GrantRecord> grants() const;
  std::vector<ProcessKey> grants_where(const std::function<bool(const GrantRecord&)>& pred) const;
  std::vector<ProcessKey> all_grants() const;

  // Where a caller's request goes.
  struct Cooling {
    std::int64_t seconds;
  };
  struct TooMany {
    std::size_t pending;
  };
  struct Joined {
    std::uint64_t id;
    std::shared_ptr<AnswerSlot> slot;
  };
  struct Created {
    std::uint64_t id;
    std::shared_ptr<AnswerSlot> slot;
  };
  using Entry = std::variant<Cooling, TooMany, Joined, Created>;
  // A running cool-down refuses; a request already waiting for the same process is joined; with
  // the limit of prompts reached the caller is refused; otherwise a request is made with the
  // next id.
  Entry enter(const PeerProcess& process, const RequestAccessParams& params,
              std::int64_t received_at);

  std::optional<AccessRequest> find_pending(std::uint64_t id) const;
  // Removes the request; its waiters' slots are left open for the caller to answer or close.
  std::optional<PendingRequest> take_pending(std::uint64_t id);
  // Removes the request and closes its waiters' slots unanswered; whether there was one.
  bool drop_pending(std::uint64_t id);
  // One waiter gives up its place. When it was the last, the request goes too and true is
  // given back.
  bool leave_pending(std::uint64_t id, const std::shared_ptr<AnswerSlot>& slot);
  // Waiting requests by id.
  std::vector<AccessRequest> pending() const;
  // Ids of the requests of processes that fail the check.
  std::vector<std::uint64_t> pending_where(const std::function<bool(ProcessKey)>& pred) const;

  // Records one more decline of the process; the cool-down it starts.
  std::chrono::seconds record_decline(ProcessKey process);
  void clear_decline(ProcessKey process);

  // Drops the grants of processes that are gone and the declines whose time has passed.
  void prune(const std::function<bool(ProcessKey)>& alive);
  // Forgets every grant (a change of account); declines stay.
  void clear_grants();

  // A forced re-mint for this identity is allowed once per interval; false while the last one is
  // more recent.
  bool allow_forced_mint(const std::string& identity, std::chrono::steady_clock::duration interval);

 private:
  Clock now_;
  mutable std::mutex mutex_;
  std::map<ProcessKey, GrantRecord> grants_;
  std::map<ProcessKey, DeclineRecord> declines_;
  std::map<std::uint64_t, PendingRequest> pending_;
  std::map<std::string, std::chrono::steady_clock::time_point> forced_mints_;
  std::uint64_t next_id_ = 0;
};

std::shared_ptr<PeerAccess> new_peer_access();

}  // namespace orvane::ipc
