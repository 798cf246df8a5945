#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace orvane::shell {

// Runs the function `body` in the view's page world with `arguments` (an a{sv}, read as its
// named parameters). A floating `arguments`, as a new GVariant is, is taken over and released once
// WebKit has read it; a reference the caller holds stays the caller's.
// `done`, when set, is called on the event-loop thread once the page has run it (or WebKit has
// given up on it).
void call_in_page(WebKitWebView* view, const char* body, GVariant* arguments,
                  std::function<void()> done = {});

// Calls the page's event entry point with the event's name and its payload (JSON text) as
// arguments, never as script text; then `taken`, as `done` above.
void call_page_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                     std::function<void()> taken = {});

}  // namespace orvane::shell
