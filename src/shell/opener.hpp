#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "manifest/interface_permissions.hpp"

namespace orvane::shell {

// Opens an address with the desktop's default handler when the interface's global opener rules
// allow it (mailto:, tel:, http:, https:); the error says why not.
std::expected<void, std::string> open_url_with_desktop(const manifest::InterfacePermissions& permissions,
                                                       std::string_view url);

// Hands an address or a file to the desktop's default handler, without any check.
std::expected<void, std::string> launch_default_for_uri(const std::string& uri);

// Hands an address to the desktop's default handler and watches the program it starts for up
// to `watch`: one that ends by then with a failure (a browser that refuses to start, say) did
// not open it, and the error says so. One still running by then, or ended well, did.
std::expected<void, std::string> open_and_watch(const std::string& uri,
                                                std::chrono::milliseconds watch);

}  // namespace orvane::shell

namespace orvane::shell {

// Shows a file or folder selected in the file manager (its folder opened when the file manager
// cannot select it).
std::expected<void, std::string> reveal_in_file_manager(const std::string& path);

}  // namespace orvane::shell
