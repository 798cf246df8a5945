/*
 * Turns the reason a session could not be minted into the text and the numeric code a client is
 * answered with; only the two api kinds put the detail into their text.
 */
#include "orvane-ipc/session/session_mint_error.hpp"

#include <fmt/format.h>

namespace orvane::ipc {

std::string SessionMintError::message() const {
  switch (kind) {
    case Kind::no_session: return "launcher has no session";
    case Kind::session_invalid: return "the launcher's session is no longer valid";
    case Kind::account_not_allowed: return "this account is not allowed to sign in";
    case Kind::api_unreachable: return fmt::format("could not reach the api to mint a session for this client: {}", detail);
    case Kind::api_refused: return fmt::format("the api refused to mint a session for this client: {}", detail);
  }
  // Each Kind returns above, so this serves only a value outside the enum.
  return detail;
}

int SessionMintError::code() const {
  switch (kind) {
    case Kind::no_session: return 1001;
    case Kind::session_invalid: return 1003;
    case Kind::account_not_allowed: return 1004;
    case Kind::api_unreachable: return 1005;
    case Kind::api_refused: return -32603;
  }
  // Such a value gets the same code as api_refused.
  return -32603;
}

}  // namespace orvane::ipc
