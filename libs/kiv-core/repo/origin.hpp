#pragma once

#include "platform/url/url.hpp"

namespace kiv {

// Secrets travel over TLS, or to this machine; never over plain http to another host.
bool may_carry_secrets(const orvane::platform::url::Url& u);

}  // namespace kiv
