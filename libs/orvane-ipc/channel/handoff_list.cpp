#include "orvane-ipc/channel/handoff_list.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace orvane::ipc {

void HandoffList::expect_handoff(pid_t pid, std::string image_name, std::string game_id,
                                 std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const HandoffEntry& e) { return e.expiry <= now; });
  entries_.push_back({std::move(image_name), std::move(game_id), now + kLifetime, pid});
}

bool HandoffList::expects(std::string_view image_name,
                          std::chrono::steady_clock::time_point now) const {
  if (image_name.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const HandoffEntry& e) {
    return e.expiry > now && platform::text::iequals_ascii(e.image_name, image_name);
  });
}

std::vector<HandoffEntry> HandoffList::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace orvane::ipc
