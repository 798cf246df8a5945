#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::bridge {

// The script world in which the bridge's message handler lives. Only the bridge script runs
// there, in the top frame, so nothing else the page loads can post to the native side.
inline constexpr const char* kBridgeWorld = "orvane-bridge";
// The name of the message handler.
inline constexpr const char* kMessageHandler = "orvane";
// The origin the launcher serves its interface from.
inline constexpr std::string_view kScheme = "orvane";
inline constexpr std::string_view kOrigin = "orvane://app";

// The page's side of the bridge, injected into the top frame's page world at document start:
// `window.__ORVANE__` with invoke(command, args) and listen(event, handler), the event
// delivery entry, the drag regions of the title bar and the desktop Notification object.
std::string_view page_script();
// The bridge world's side: carries invocations from the page to the native handler and the
// answers back, through DOM events on the document.
std::string_view bridge_script();

// The content-security-policy hashes of the two scripts ("'sha256-...'").
std::vector<std::string> bootstrap_script_hashes();

}  // namespace orvane::bridge
