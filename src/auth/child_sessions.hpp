#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ipc/peer_identity.hpp"
#include "orvane-ipc/session/session_mint_error.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::auth {

struct Child {
  std::string token;
  std::int64_t expires_at = 0;
};

std::string child_cache_key(const ipc::PeerIdentity& identity);
platform::json::Value build_child_client_input(const ipc::PeerIdentity& identity, const std::optional<std::string>& name);

// A child credential for one program: the cached one while it has a day left (unless `force`),
// else a new one from the store API, cached in the session.
std::expected<Child, ipc::SessionMintError> mint_child_session(AppState& state, const ipc::PeerIdentity& identity,
                                                               const std::optional<std::string>& name, bool force);

// The developer screens' credential: null when nobody is signed in.
std::expected<platform::json::Value, std::string> reveal_credential(AppState& state);

}  // namespace orvane::auth
