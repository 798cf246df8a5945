#pragma once

#include <webkit2/webkit2.h>

namespace orvane::shell {

class Host;

// The web context of the launcher: its own URI scheme serving the embedded interface, the
// website data under the data folder, and, for tests, WebDriver automation.
WebKitWebContext* create_web_context(Host& host, bool automation);

// The main window's web view: the bridge scripts, the message handler, and the rules that keep
// the view on the launcher's own origin.
WebKitWebView* create_web_view(Host& host, WebKitWebContext* context, bool automation,
                               bool developer_extras);

// The URL of the interface's entry document.
const char* entry_url();

}  // namespace orvane::shell
