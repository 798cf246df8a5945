#include "shell/context_menu.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main_loop.hpp"

namespace {

using orvane::shell::test::run_until;

void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The items of the menus shown now, by their labels without mnemonics; closes them.
std::vector<std::string> take_shown_menus() {
  std::vector<std::string> labels;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
    if (!gtk_widget_get_mapped(top) || child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      GtkWidget* item = GTK_WIDGET(i->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(item) || !gtk_widget_get_visible(item)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
      std::string label = text != nullptr ? text : "";
      std::erase(label, '_');
      labels.push_back(label);
    }
    g_list_free(items);
    gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
  }
  g_list_free(tops);
  return labels;
}

struct Page {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  int menus = 0;  // "context-menu" signals seen

  Page() {
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Before the launcher's own rule: every request for a menu is counted.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self) -> gboolean {
                       ++static_cast<Page*>(self)->menus;
                       return FALSE;
                     }),
                     this);
    orvane::shell::limit_context_menu(view);
    gtk_widget_show_all(window);
  }
  ~Page() { gtk_widget_destroy(window); }

  bool run(const std::string& script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
    return run_until([&] { return done; });
  }

  // A press and a release of the right button at (x, y) of the view, as the pointer gives them.
  void button(GdkEventType type, int x, int y) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(view));
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(w));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    gint ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    e->button.x_root = ox + x;
    e->button.y_root = oy + y;
    e->button.button = 3;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(w))));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }

  // The menu a right click at (x, y) opens, or "no menu asked for" when the view asked for none.
  std::vector<std::string> right_click(int x, int y) {
    const int before = menus;
    button(GDK_BUTTON_PRESS, x, y);
    button(GDK_BUTTON_RELEASE, x, y);
    if (!run_until([&] { return menus > before; })) return {"no menu asked for"};
    run_pending();
    return take_shown_menus();
  }
};

constexpr const char* kPage = R"(<body style="margin:0">
<input id="field" value="some words" style="position:absolute;left:20px;top:20px;width:300px;height:30px">
<p id="text" style="position:absolute;left:20px;top:120px;margin:0;font-size:30px">Selected words</p>
</body>)";

// A right click opens no menu of the web view's own (Back, Forward, Stop, Reload); a text field
// keeps its editing items and selected text its Copy.
TEST(ContextMenu, ShowsOnlyTheEditingItemsOfFieldsAndCopyForSelectedText) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Page page;
  webkit_web_view_load_html(page.view, kPage, "http://127.0.0.1/");
  ASSERT_TRUE(run_until([&] {
    return !webkit_web_view_is_loading(page.view) && gtk_widget_get_mapped(GTK_WIDGET(page.view));
  }));

  EXPECT_EQ(page.right_click(600, 400), std::vector<std::string>{}) << "on the page";

  const auto in_field = page.right_click(100, 35);
  ASSERT_FALSE(in_field.empty()) << "in the field";
  for (const char* item : {"Cut", "Copy", "Paste"}) {
    EXPECT_NE(std::find(in_field.begin(), in_field.end(), item), in_field.end()) << item;
  }
  for (const char* item : {"Back", "Forward", "Stop", "Reload"}) {
    EXPECT_EQ(std::find(in_field.begin(), in_field.end(), item), in_field.end()) << item;
  }

  ASSERT_TRUE(page.run("document.activeElement.blur(); getSelection().selectAllChildren(document.getElementById('text'));"));
  EXPECT_EQ(page.right_click(60, 135), std::vector<std::string>{"Copy"}) << "on selected text";
}

}  // namespace
