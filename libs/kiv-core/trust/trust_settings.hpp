#pragma once

#include <string_view>

namespace kiv {

// The default of the registry's minisign public key (KivContext::builtin_key): the only key whose
// signatures make a package official. This build carries a placeholder whose secret key was
// never kept, so no package is official until the registry's own key is configured.
inline constexpr std::string_view kBuiltinPublicKey =
    "RWQdnisuDPteyRV3gQ9qUsr/QkckfXQyukxk4orK7ZoxOD1yAPntceWo";

// The community developer whose package names are reserved like the store's own.
inline constexpr std::string_view kCommunityNamespace = "dev.kaelan";

}  // namespace kiv
