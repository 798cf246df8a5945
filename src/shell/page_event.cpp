/*
 * Runs JavaScript in a web view asynchronously and, when asked, reports back once the call has
 * ended. call_page_event packs an event into a dictionary of named arguments and passes it to
 * call_in_page, which starts the call. The caller's completion travels through WebKit as a
 * heap-allocated std::function, which on_called runs and frees. The script's result and errors are
 * dropped, so completion means that the call ended, not that it worked.
 */
#include "shell/page_event.hpp"

#include <memory>

namespace orvane::shell {

namespace {

void on_called(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the function that call_in_page allocated, so it is freed on return.
  const std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  (*done)();
}

}  // namespace

void call_in_page(WebKitWebView* view, const char* body, GVariant* arguments,
                  std::function<void()> done) {
  // WebKit reads the arguments but does not take the floating reference of a new GVariant:
  // handed over floating, every event's arguments stayed in memory for as long as the launcher
  // ran.
  g_variant_ref_sink(arguments);
  if (done) {
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                   nullptr, &on_called,
                                                   new std::function<void()>(std::move(done)));
  } else {
    // With no completion, nothing is allocated and WebKit needs no callback.
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
  g_variant_unref(arguments);
}

void call_page_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                     std::function<void()> taken) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // A page without the entry point skips the event, and `taken` still runs.
  call_in_page(view, "if (window.__ORVANE_DELIVER__) window.__ORVANE_DELIVER__(event, payload);",
               g_variant_builder_end(&builder), std::move(taken));
}

}  // namespace orvane::shell
