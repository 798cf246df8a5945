#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

// Whether a registry response says the signed-in store account is not registered with Pellix:
// a 403 or 2xx answer whose JSON holds "account_not_registered" (any case) under "reason",
// "error" or "code" at any depth, or a 403 whose non-JSON body mentions it.
bool is_account_not_registered(std::uint16_t status, std::string_view body);

}  // namespace kiv
