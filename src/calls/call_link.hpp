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

// Where call links go. Answering calls is not part of this build yet: the link is logged and
// left alone.
void handle_call_link(AppState& state, const std::string& call_id);

}  // namespace orvane::calls
