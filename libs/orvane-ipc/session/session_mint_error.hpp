#pragma once

#include <string>

namespace orvane::ipc {

// Why no credential could be made for a client, with the JSON-RPC code the channel answers.
struct SessionMintError {
  enum class Kind { no_session, session_invalid, account_not_allowed, api_unreachable, api_refused };
  Kind kind;
  std::string detail;  // for api_unreachable and api_refused

  std::string message() const;
  int code() const;
};

}  // namespace orvane::ipc
