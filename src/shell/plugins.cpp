/*
 * Answers the plugin commands a page sends by looking each name up in one fixed table of handlers.
 * run_plugin_command bundles the host, the grant, the arguments and the reply into a Context and
 * calls the handler it finds. Most handlers answer before they return, while the two dialog
 * commands pass the reply on to the dialog code. The window commands work on the host's GTK window
 * directly, so they have to run on the thread that runs GTK.
 */
#include "shell/plugins.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/host.hpp"
#include "shell/notifications.hpp"
#include "shell/opener.hpp"

namespace orvane::shell {

namespace json = platform::json;
using ReplyPtr = std::unique_ptr<commands::Reply>;

namespace {

// Gives nullopt alike when the arguments are not an object, the key is absent or its value is not
// a string. A number under "url" is therefore reported as a missing key.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Answers the call itself, so a handler must return straight after it. An emit without its event
// is rejected with "invalid args `event` for command `plugin:event|emit`: missing required key
// event".
void missing(ReplyPtr& reply, std::string_view command, std::string_view key) {
  reply->reject(json::Value(fmt::format("invalid args `{}` for command `{}`: missing required key {}", key, command, key)));
}

// Borrows everything from run_plugin_command's parameters, so a handler must not keep it past its
// own return. `reply` refers to the owning pointer, not to the reply object, which is what lets a
// dialog handler move the reply out.
struct Context {
  Host& host;
  std::string_view command;
  const manifest::AllowedCall& grant;
  const json::Value& args;
  ReplyPtr& reply;
};

using Handler = void (*)(Context&);

// GTK reports the size in logical pixels, and the scale factor turns it into device pixels: an 800
// by 600 window at scale 2 gives 1600 by 1200.
json::Value size_of(GtkWindow* w, bool outer) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  json::Value v = json::Value::object();
  (void)outer;  // the window has no frame, so both sizes are the same
  v.set("width", width * scale);
  v.set("height", height * scale);
  return v;
}

// Numbers start at 1, and being atomic the counter never hands the same one to two concurrent
// calls. Listening only draws a number here and registers nothing, so unlisten has nothing to
// undo.
std::atomic<unsigned long long> g_next_listener{1};

// Built on the first call and shared from then on. The keys are views of string literals, so they
// outlive the table. The lambdas capture nothing, as a plain function pointer requires, and get
// all their state through the Context.
const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"plugin:event|listen", [](Context& c) { c.reply->resolve(json::Value(g_next_listener++)); }},
      {"plugin:event|unlisten", [](Context& c) { c.reply->resolve(json::Value(nullptr)); }},
      {"plugin:event|emit",
       [](Context& c) {
         auto event = text_arg(c.args, "event");
         if (!event) return missing(c.reply, c.command, "event");
         // The event was found, so the arguments are known to be an object here. An absent payload
         // is sent as JSON null.
         const json::Value* payload = c.args.find("payload");
         auto sent = c.host.emit(*event, payload != nullptr ? *payload : json::Value(nullptr));
         if (!sent) return c.reply->reject(json::Value(sent.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|hide",
       [](Context& c) {
         // Hides the window directly; unlike close, this does not go through the window's close
         // rule.
         gtk_widget_hide(GTK_WIDGET(c.host.window()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|show",
       [](Context& c) {
         c.host.show_main_window();
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|close",
       [](Context& c) {
         // A close request, which the window's close rule decides (hide or quit).
         gtk_window_close(c.host.window());
         // GTK delivers the close request from a later turn of the main loop, so this answer says
         // only that closing was asked for.
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|minimize",
       [](Context& c) {
         gtk_window_iconify(c.host.window());
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|set_focus",
       [](Context& c) {
         gtk_window_present(c.host.window());
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|start_dragging",
       [](Context& c) {
         // The window manager needs the button, root position and time of the press that began the
         // drag. The command does not carry them, so the host's last recorded press supplies them,
         // with a button of 0 replaced by 1, the primary one.
         const Host::Press& p = c.host.last_press();
         gtk_window_begin_move_drag(c.host.window(), p.button != 0 ? static_cast<gint>(p.button) : 1, p.root_x,
                                    p.root_y, p.time);
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|internal_toggle_maximize",
       [](Context& c) {
         // Maximising is a request to the window manager, and the state read here changes only
         // once that has acted. Two calls in quick succession can therefore both see the old state
         // and ask for the same thing.
         if (gtk_window_is_maximized(c.host.window())) {
           gtk_window_unmaximize(c.host.window());
         } else {
           gtk_window_maximize(c.host.window());
         }
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:window|is_focused",
       [](Context& c) { c.reply->resolve(json::Value(gtk_window_is_active(c.host.window()) != FALSE)); }},
      {"plugin:window|is_visible",
       [](Context& c) { c.reply->resolve(json::Value(gtk_widget_get_visible(GTK_WIDGET(c.host.window())) != FALSE)); }},
      {"plugin:window|is_maximized",
       [](Context& c) { c.reply->resolve(json::Value(gtk_window_is_maximized(c.host.window()) != FALSE)); }},
      {"plugin:window|is_minimized",
       [](Context& c) {
         // The minimised state is read from the GDK window, which does not exist until the widget
         // is realised; until then the answer is false.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c.host.window()));
         const bool iconified = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
         c.reply->resolve(json::Value(iconified));
       }},
      {"plugin:window|is_decorated",
       [](Context& c) { c.reply->resolve(json::Value(gtk_window_get_decorated(c.host.window()) != FALSE)); }},
      {"plugin:window|title",
       [](Context& c) {
         // GTK gives null for a window without a title, and a std::string must not be built from
         // null.
         const char* t = gtk_window_get_title(c.host.window());
         c.reply->resolve(json::Value(std::string(t != nullptr ? t : "")));
       }},
      {"plugin:window|scale_factor",
       [](Context& c) {
         c.reply->resolve(json::Value(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(c.host.window())))));
       }},
      {"plugin:window|inner_size", [](Context& c) { c.reply->resolve(size_of(c.host.window(), false)); }},
      {"plugin:window|outer_size", [](Context& c) { c.reply->resolve(size_of(c.host.window(), true)); }},
      {"plugin:app|name", [](Context& c) { c.reply->resolve(json::Value(c.host.app_manifest().product_name)); }},
      {"plugin:app|version", [](Context& c) { c.reply->resolve(json::Value(c.host.app_manifest().version)); }},
      {"plugin:app|identifier",
       [](Context& c) { c.reply->resolve(json::Value(c.host.app_manifest().identifier)); }},
      {"plugin:deep-link|get_current",
       [](Context& c) {
         const auto links = c.host.deep_links().current();
         // No links is answered with null, not with an empty array.
         if (links.empty()) return c.reply->resolve(json::Value(nullptr));
         json::Value list = json::Value::array();
         for (const auto& l : links) list.push(l);
         c.reply->resolve(std::move(list));
       }},
      {"plugin:dialog|open", [](Context& c) { open_file_dialog(c.host, c.args, std::move(c.reply)); }},
      {"plugin:dialog|message", [](Context& c) { message_dialog(c.host, c.args, std::move(c.reply)); }},
      {"plugin:opener|open_url",
       [](Context& c) {
         auto url = text_arg(c.args, "url");
         if (!url) return missing(c.reply, c.command, "url");
         // Must come before the launch, because launch_default_for_uri checks nothing itself. An
         // absent or non-string `with` reaches the check as nullopt.
         auto allowed = manifest::check_open_url(*url, c.grant, text_arg(c.args, "with"));
         if (!allowed) return c.reply->reject(json::Value(allowed.error()));
         auto opened = launch_default_for_uri(*url);
         if (!opened) return c.reply->reject(json::Value(opened.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:opener|open_path",
       [](Context& c) {
         auto path = text_arg(c.args, "path");
         if (!path) return missing(c.reply, c.command, "path");
         auto allowed = manifest::check_open_path(*path, c.grant, text_arg(c.args, "with"));
         if (!allowed) return c.reply->reject(json::Value(allowed.error()));
         GFile* file = g_file_new_for_path(path->c_str());
         char* uri = g_file_get_uri(file);
         auto opened = launch_default_for_uri(uri);
         g_free(uri);
         g_object_unref(file);
         if (!opened) return c.reply->reject(json::Value(opened.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:opener|reveal_item_in_dir",
       [](Context& c) {
         auto path = text_arg(c.args, "path");
         if (!path) return missing(c.reply, c.command, "path");
         auto shown = reveal_in_file_manager(*path);
         if (!shown) return c.reply->reject(json::Value(shown.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:autostart|is_enabled", [](Context& c) { c.reply->resolve(json::Value(autostart_enabled())); }},
      {"plugin:autostart|enable",
       [](Context& c) {
         // Enable and disable differ only in this flag; the page gets null on success and
         // set_autostart's error otherwise.
         auto done = set_autostart(true);
         if (!done) return c.reply->reject(json::Value(done.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:autostart|disable",
       [](Context& c) {
         auto done = set_autostart(false);
         if (!done) return c.reply->reject(json::Value(done.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
      {"plugin:notification|is_permission_granted",
       [](Context& c) { c.reply->resolve(json::Value(notifications_available())); }},
      {"plugin:notification|request_permission",
       [](Context& c) { c.reply->resolve(json::Value(notifications_available() ? "granted" : "denied")); }},
      {"plugin:notification|notify",
       [](Context& c) {
         // Missing options become an empty object, which leaves it to notify_desktop to decide
         // what to do without a title or body.
         const json::Value* options = c.args.find("options");
         auto sent = notify_desktop(c.host, options != nullptr ? *options : json::Value::object());
         if (!sent) return c.reply->reject(json::Value(sent.error()));
         c.reply->resolve(json::Value(nullptr));
       }},
  };
  return table;
}

}  // namespace

void run_plugin_command(Host& host, std::string_view command, manifest::AllowedCall grant,
                        const json::Value& args, ReplyPtr reply) {
  const auto& table = handlers();
  auto it = table.find(command);
  // The lookup needs the exact full name, including the "plugin:" prefix.
  if (it == table.end()) {
    reply->reject(json::Value(fmt::format("Command {} is not available", command)));
    return;
  }
  // The reply stays owned by this function unless the handler moves it out. A ScriptReply left
  // here unanswered rejects its call when it is destroyed on return.
  Context c{host, command, grant, args, reply};
  it->second(c);
}

}  // namespace orvane::shell
