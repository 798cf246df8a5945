#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane-ipc/access/access_request.hpp"
#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

class ChannelClient;

// A refused access request: the channel's error code and the detail the client is given.
struct AccessRefusal {
  std::int32_t code = 0;
  std::string detail;
};

inline constexpr std::string_view kNotAnswered = "the request was not answered in the launcher";
// Why the prompts still waiting at a sign-out are taken back.
inline constexpr std::string_view kWithdrawnSignedOut = "signed-out";

// Grants a process without asking when it already holds a grant, or when an always-allowed
// project admits it; true when the process is (now) granted.
bool try_auto_grant(AppState& state, const PeerProcess& process);

// Asks the user whether the calling program may use the session, and waits for the answer (a
// prompt already shown for the same process is joined). Success marks the client granted.
// While nobody is signed in it refuses at once (1001) without a prompt. Runs on a client's
// reader thread, which it blocks while the prompt waits.
std::expected<void, AccessRefusal> request_peer_access(AppState& state, ChannelClient& client,
                                                       const PeerProcess& process,
                                                       const RequestAccessParams& params);

// Applies the user's answer; the error text is for the user.
std::expected<void, std::string> decide_access_request(AppState& state, std::uint64_t request_id,
                                                       AccessDecision decision);

// Takes back a waiting prompt ("exited", "expired", "disconnected", "signed-out"); its callers
// are told that nobody answered (or, after a sign-out, that the launcher has no session).
void withdraw_access_request(AppState& state, std::uint64_t request_id, std::string_view reason);

// Markup of the notification server escaped (&, <, >, ' and ").
std::string escape_markup(std::string_view text);

}  // namespace orvane::ipc
