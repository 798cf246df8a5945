/*
 * Trims the web view's context menu each time one is about to open. The handler looks at what was
 * clicked, removes the items that do not fit, and then has the leftover separators cleaned up. Its
 * return value tells WebKit whether to suppress the menu, so the emptiness test has to come after
 * both passes.
 */
#include "shell/context_menu.hpp"

namespace orvane::shell {

namespace {

// This is a list of what may stay: an action not named here, including custom items and ones
// WebKit may add, is removed.
bool editing_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return true;
    default:
      return false;
  }
}

bool is_separator(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_is_separator(item) != FALSE;
}

// Separators left at either end or next to one another by the removals.
void tidy_separators(WebKitContextMenu* menu) {
  // Removing an item changes the menu's own list, so the walk goes over a copy of it.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  // True while the last entry kept is a real item. Separator, Copy, separator, separator becomes
  // Copy, separator: the first has no item before it and the last follows another separator.
  bool after_item = false;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!is_separator(item)) {
      after_item = true;
    } else if (!after_item) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_item = false;
    }
  }
  g_list_free(items);
  // The loop leaves at most one separator at the end, so one check is enough. The count is
  // unsigned, so n - 1 needs the test for an empty menu.
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit) != FALSE;
  const bool selection = webkit_hit_test_result_context_is_selection(hit) != FALSE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // Which separators are still needed is known only once the items are gone, so they are left
    // for tidy_separators.
    if (is_separator(item)) continue;
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    // Being editable outranks having a selection: selected text inside a field keeps Cut and Paste
    // too, not just Copy.
    const bool keep = editable ? editing_item(action)
                               : selection && action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  tidy_separators(menu);
  // Nothing left: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace orvane::shell
