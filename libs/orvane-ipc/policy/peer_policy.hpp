#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "launcher-core/settings/settings.hpp"
#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

// A peer the launcher will not serve: the channel's code 1007 and the text the client is given.
struct PolicyRefusal {
  std::int32_t code = 1007;
  std::string message;
};

// Refuses the launcher itself, other users, other logon sessions and, unless developer mode is
// on, unsigned programs.
std::expected<void, PolicyRefusal> evaluate_peer_policy(const PeerProcess& process, bool dev_mode);

inline constexpr std::int64_t kAllowedProjectLifetime = 2592000;  // 30 days
// expiresAt, else addedAt plus 30 days.
std::int64_t allowed_project_expiry(const core::AllowedProject& entry);
bool allowed_project_expired(const core::AllowedProject& entry, std::int64_t now);
// Whether an unexpired entry admits a verified process whose command line names its project.
bool match_allowed_project(const PeerProcess& process, const core::AllowedProject& entry);

// Backslashes made "/" and trailing slashes removed; nothing else changes.
std::string normalize_compare_path(std::string_view path);
bool project_paths_equal(std::string_view a, std::string_view b);

std::int64_t unix_now();

}  // namespace orvane::ipc
