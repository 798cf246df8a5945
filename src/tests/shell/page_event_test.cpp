#include "shell/page_event.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main_loop.hpp"

namespace {

using orvane::shell::test::run_until;

// The bytes of an event's arguments, in a buffer that says when it was let go.
struct Watched {
  std::vector<char> bytes;
  bool released = false;
};

GVariant* watched_arguments(Watched& w) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string("library-changed"));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(R"({"games":[]})"));
  GVariant* built = g_variant_ref_sink(g_variant_builder_end(&builder));
  const auto* data = static_cast<const char*>(g_variant_get_data(built));
  w.bytes.assign(data, data + g_variant_get_size(built));
  g_variant_unref(built);
  GBytes* bytes = g_bytes_new_with_free_func(
      w.bytes.data(), w.bytes.size(), [](gpointer p) { static_cast<Watched*>(p)->released = true; },
      &w);
  // Floating, as a new GVariant is.
  GVariant* arguments = g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), bytes, TRUE);
  g_bytes_unref(bytes);
  return arguments;
}

// The arguments of a call into the page go once WebKit has read them: the launcher sends the
// page an event for every progress step, chat message and library change, and each one's
// arguments would otherwise stay in memory for as long as it runs.
TEST(PageEvent, AnEventReachesThePageAndItsArgumentsAreReleased) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(view);
  // The page's event entry point shows what it was given in the title.
  webkit_web_view_load_html(view,
                            "<script>window.__ORVANE_DELIVER__ = (event, payload) => {"
                            " document.title = event + ' ' + payload; };</script>",
                            "http://127.0.0.1/");
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view); }));

  for (int round = 0; round < 2; ++round) {
    Watched watched;
    orvane::shell::call_in_page(view, "return event + payload;", watched_arguments(watched));
    EXPECT_TRUE(run_until([&] { return watched.released; })) << "round " << round;
  }
  // An event reaches the page's entry point with its name and its payload's text as they were.
  const std::string payload = R"({"games":["a'b\"c"]})";
  orvane::shell::call_page_event(view, "library-changed", payload);
  const std::string want = "library-changed " + payload;
  EXPECT_TRUE(run_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr && want == title;
  }));
  // With a receipt, which comes once the page has run its handler.
  bool taken = false;
  orvane::shell::call_page_event(view, "chat-event", R"({"id":"e1"})", [&] { taken = true; });
  EXPECT_TRUE(run_until([&] { return taken; }));
  EXPECT_TRUE(run_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr && std::string(title) == R"(chat-event {"id":"e1"})";
  }));
  g_object_unref(view);
}

}  // namespace
