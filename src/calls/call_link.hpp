#pragma once

#include <optional>
#include <string>

#include "platform/url/url.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::calls {

// The call id of ov-launcher://call/<id> or of a path "call/<id>": 1 to 20 ASCII digits.
std::optional<std::string> parse_call_link(const platform::url::Url& url);

// Keeps the id for the interface to take (the last link wins), brings the window up and tells
// the interface ("call-link").
void handle_call_link(AppState& state, const std::string& call_id);

// The kept call id, leaving none behind.
std::optional<std::string> take_pending_call_link();

}  // namespace orvane::calls
