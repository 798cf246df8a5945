// A bare WebKitGTK window, the reference for the launcher's first paint: one window, one web
// view, a small page of text, nothing else started. With --automation it can be driven by
// WebKitWebDriver the way the launcher is, so both are measured alike (first_paint_bench.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

WebKitWebView* the_view = nullptr;

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) {
  return the_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare window</title></head>"
    "<body style=\"font-family:sans-serif;background:#111;color:#eee\"><h1>Bare window</h1>"
    "<p>A WebKitGTK window with nothing else in it.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  // As the launcher does before its window starts.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(the_view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
