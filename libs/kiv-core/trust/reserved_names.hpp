#pragma once

#include <string_view>

namespace kiv {

// Whether a package name lies in a namespace only the store and its partners may publish under:
// the namespace itself or a name under it and a dot. Names under "com.orvane.user." belong to
// users and are never reserved.
bool is_reserved_name(std::string_view name);

}  // namespace kiv
