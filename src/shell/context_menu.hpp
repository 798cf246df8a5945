#pragma once

#include <webkit2/webkit2.h>

namespace orvane::shell {

// The web view's menu on a right click keeps only what a text field or selected text needs:
// in an editable field its editing items (cut, copy, paste, select all, spelling, input
// methods), on selected text Copy. Anywhere else, and for the view's own items (Back, Forward,
// Stop, Reload, links, images, the inspector), no menu opens.
void limit_context_menu(WebKitWebView* view);

}  // namespace orvane::shell
