#pragma once

#include "platform/url/url.hpp"

namespace kiv {

// Same scheme, host (letter case ignored) and port (the scheme's default when none is written):
// where a repository's headers and the registry credential may go.
bool is_same_origin(const orvane::platform::url::Url& a, const orvane::platform::url::Url& b);

// Secrets travel over TLS, or to this machine; never over plain http to another host.
bool may_carry_secrets(const orvane::platform::url::Url& u);

}  // namespace kiv
