#pragma once

#include <webkit2/webkit2.h>

namespace orvane::shell {

class Host;

// Registers the bridge's message handler in its own script world. Every call of the page
// arrives there and gets exactly one answer: from a command of the launcher, from a plugin
// command the interface permissions allow, or a refusal.
void install_bridge(Host& host, WebKitUserContentManager* content);

}  // namespace orvane::shell
