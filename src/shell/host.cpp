#include "shell/host.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/quit.hpp"
#include "app/restart.hpp"
#include "app/setup.hpp"
#include "bridge/bootstrap_scripts.hpp"
#include "game/launch_link.hpp"
#include "manifest/plain_assets.hpp"
#include "manifest/window_fit.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "shell/launcher_badge.hpp"
#include "shell/notifications.hpp"
#include "shell/opener.hpp"
#include "shell/page_event.hpp"
#include "shell/resize_edges.hpp"
#include "shell/tray.hpp"
#include "shell/tray_host.hpp"
#include "shell/web_view.hpp"

namespace orvane::shell {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::shell";

struct MainCall {
  std::function<void()> fn;
};

// Settles once the page has painted and two more frames have begun, so that the first frame is
// out of the way before the rest of the start takes the event-loop thread.
constexpr const char* kAfterFirstFrame = R"JS(return new Promise((done) => {
  const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done()));
  if (performance.getEntriesByType('paint').length > 0) return frames();
  new PerformanceObserver((_list, observer) => {
    observer.disconnect();
    frames();
  }).observe({ type: 'paint', buffered: true });
});)JS";

gboolean run_main_call(gpointer data) {
  static_cast<MainCall*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<MainCall*>(data); }

// The deep-link schemes of the manifest's plugin configuration.
std::vector<std::string> schemes_of(const manifest::AppManifest& m) {
  std::vector<std::string> out;
  const json::Value* deep = m.plugins.find("deep-link");
  const json::Value* desktop = deep != nullptr ? deep->find("desktop") : nullptr;
  const json::Value* schemes = desktop != nullptr ? desktop->find("schemes") : nullptr;
  if (schemes != nullptr && schemes->is_array()) {
    for (const auto& s : schemes->items()) {
      if (s.is_string()) out.push_back(s.as_string());
    }
  }
  return out;
}

// The work area (the monitor less its panels) of the monitor a new window opens on: the one
// under the pointer, as GTK centres it there, else the primary one; empty when none is known.
GdkRectangle work_area_for_new_window() {
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

Host::Host(startup::Prepared prepared)
    : page_events_([this](std::function<void()> fn) { run_on_main(std::move(fn)); },
                   [this](const std::string& event, const std::string& payload,
                          std::function<void()> taken) {
                     deliver_event(event, payload, std::move(taken));
                   },
                   [] { return g_main_context_is_owner(g_main_context_default()) != FALSE; }),
      prepared_(std::move(prepared)),
      plain_assets_(std::make_unique<manifest::PlainAssets>(prepared_.manifest->assets.files)),
      deep_links_(schemes_of(*prepared_.manifest)) {
  for (std::size_t i = 1; i < prepared_.args.size(); ++i) {
    if (prepared_.args[i] == "--automation") automation_ = true;
  }
}

Host::~Host() = default;

void Host::run_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, new MainCall{std::move(fn)},
                             free_main_call);
}

std::expected<void, std::string> Host::emit(std::string_view event, const json::Value& payload) {
  return emit_with_receipt(event, payload, {});
}

std::expected<void, std::string> Host::emit_with_receipt(std::string_view event,
                                                         const json::Value& payload,
                                                         std::function<void()> taken) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(fmt::format(
        "invalid event name `{}`: only letters, digits, '-', '/', ':' and '_' are allowed", event));
  }
  page_events_.send(std::string(event), json::to_compact(payload), last_value_key(event, payload),
                    std::move(taken));
  return {};
}

void Host::deliver_event(const std::string& event, const std::string& payload_json,
                         std::function<void()> taken) {
  if (view_ != nullptr) {
    call_page_event(view_, event, payload_json, std::move(taken));
  } else if (taken) {
    taken();
  }
}

std::expected<void, std::string> Host::open_external(const std::string& url) {
  // Long enough for a browser that cannot start (one run as root, say) to have ended, short
  // enough not to hold the sign-in page back much while a browser opens its first window.
  return open_and_watch(url, std::chrono::seconds(2));
}

std::expected<void, std::string> Host::set_main_window_title(const std::string& title) {
  auto apply = [this, title] {
    if (window_ != nullptr) gtk_window_set_title(window_, title.c_str());
  };
  if (g_main_context_is_owner(g_main_context_default())) {
    apply();
  } else {
    run_on_main(apply);
  }
  return {};
}

std::expected<void, std::string> Host::set_main_window_badge(std::optional<std::uint64_t> count) {
  return set_launcher_badge(app_manifest().package.package_name + ".desktop", count);
}

void Host::show_main_window() {
  run_on_main([this] {
    if (window_ == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  });
}

void Host::raise_main_window() {
  run_on_main([this] {
    if (window_ == nullptr) return;
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_set_keep_above(window_, FALSE);
  });
}

std::expected<void, std::string> Host::notify_desktop(std::string_view title,
                                                      std::string_view body) {
  platform::json::Value options = platform::json::Value::object();
  options.set("title", std::string(title));
  options.set("body", std::string(body));
  return shell::notify_desktop(*this, options);
}

void Host::hide_main_window() {
  run_on_main([this] {
    if (window_ == nullptr) return;
    // Hidden only where the tray can bring it back (looked at again now, as on a close); without
    // a tray icon it is minimised, and the taskbar or the window list still brings it back.
    tray_changed();
    if (tray_usable()) {
      gtk_widget_hide(GTK_WIDGET(window_));
    } else {
      gtk_window_iconify(window_);
    }
  });
}

void Host::exit(int code) {
  run_on_main([this, code] { begin_quit(code); });
}

void Host::begin_quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  // The user sees the launcher go at once, whatever is still winding down behind it.
  // (The tray goes once the loop has ended: this may run inside its own menu's handler.)
  if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (auto state = managed_.try_get<AppState>()) stop_running_work(*state);
  // Calls still waiting for the rest of the start are answered that they were dropped.
  waiting_for_start_.clear();
  if (!runtime_) {
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
    return;
  }
  // The work gets a few seconds to wind down while the event loop runs on: tasks may still need
  // it, and this instance keeps its name on the session bus, so that no second primary instance
  // starts beside it.
  std::thread([this] {
    const bool done = runtime_->shutdown_within(kQuitGrace);
    run_on_main([this, done] {
      wound_down_ = done;
      if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
    });
  }).detach();
}

void Host::restart() {
  restart_requested_ = true;
  // The caller returns and its work ends, so that the wind-down of the quit finishes within its
  // grace period; the new process starts once the loop has ended.
  exit(0);
}

void Host::create_window() {
  const manifest::WindowSpec& spec = *app_manifest().window("main");
  GtkWidget* window = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, spec.title.c_str());
  // A screen smaller than the window's own size (or a large one at a high scale) still holds all
  // of it: the interface scrolls where it must.
  const GdkRectangle area = work_area_for_new_window();
  const manifest::WindowFit fit = manifest::fit_to_work_area(spec, area.width, area.height);
  gtk_window_set_default_size(window_, fit.width, fit.height);
  GdkGeometry hints{};
  hints.min_width = fit.min_width;
  hints.min_height = fit.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (spec.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, spec.decorations ? TRUE : FALSE);

  const manifest::RgbaImage& icon = app_manifest().default_window_icon;
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);

  context_ = create_web_context(*this, automation_);
  view_ = create_web_view(*this, context_, automation_, prepared_.settings.dev_mode);
  gtk_container_add(GTK_CONTAINER(window_), with_resize_edges(window_, GTK_WIDGET(view_)));
  webkit_web_view_load_uri(view_, entry_url());
  // Closing the window hides it to the tray, which brings it back. Where the desktop shows no
  // tray icons, or shows none of the launcher's, nothing could, so closing quits as the tray's
  // "Quit Launcher" does.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     auto& host = *static_cast<Host*>(self);
                     // Looked at again now: what the page last heard may be a change behind.
                     host.tray_changed();
                     if (host.tray_usable()) {
                       gtk_widget_hide(w);
                     } else {
                       log::info(kLog, "window closed with no tray icon on the desktop - quitting");
                       on_tray_menu_event(host, "quit");
                     }
                     return TRUE;
                   }),
                   this);
  watch_x_system_tray(gtk_widget_get_display(window), +[](gpointer self) { static_cast<Host*>(self)->tray_changed(); },
                      this);
  gtk_widget_show_all(window);
}

void Host::setup() {
  setup_app_state(prepared_, *this, deep_links_);

  auto tray = Tray::create(*this);
  if (!tray) {
    std::fprintf(stderr, "error while running Orvane launcher: %s\n", tray.error().c_str());
    log::error(kLog, "could not create the tray icon", {{"error", tray.error()}});
    exit_code_ = 101;
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  tray_ = std::move(*tray);
  tray_changed();
}

bool Host::tray_shows_icon_now() const {
  if (!tray_ || window_ == nullptr) return false;
  // Taken by a StatusNotifier watcher, or shown in the X system tray, where the indicator
  // library falls back to when no watcher takes it.
  return tray_->registered() || x_system_tray_present(gtk_widget_get_display(GTK_WIDGET(window_)));
}

void Host::tray_changed() {
  const bool usable = tray_shows_icon_now();
  if (usable == tray_was_usable_) return;
  tray_was_usable_ = usable;
  log::info(kLog, usable ? "tray: icon shown - closing the window hides it" : "tray: no icon shown - closing the window quits");
  json::Value payload = json::Value::object();
  payload.set("usable", usable);
  static_cast<void>(emit("tray-changed", payload));
}

void Host::start_primary() {
  started_ = true;
  // The launcher lives on with its window hidden, until it is asked to quit.
  g_application_hold(G_APPLICATION(app_));
  // The page's files are decompressed beside the window's start, so that serving them on this
  // thread is only handing them over; the acknowledgements data waits until its screen asks.
  plain_assets_->warm_up(kWarmUpLimit);
  // The window first, then back to the event loop: starting the page's web process and loading
  // the page both need this thread, and anything done here meanwhile holds the first paint back.
  create_window();
  // The interface is dark: the native file and message dialogs ask the theme for its dark
  // variant to match it, and the page's web process is told of it too. GTK loads its whole
  // theme again for this, so it comes after the page has started loading, but before the web
  // process asks for the page: told later, that process would style the page anew.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  runtime_ = std::make_unique<platform::runtime::Runtime>();
  // The rest of the start follows once the page's first frame is on the screen; the page's calls
  // wait for it. A page that never loads or never paints (a hidden window) does not hold it back.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto& host = *static_cast<Host*>(self);
                     if (event == WEBKIT_LOAD_COMMITTED) host.wait_for_start(kCompleteStartLatest);
                     if (event == WEBKIT_LOAD_FINISHED) host.complete_start_after_first_frame();
                   }),
                   this);
  wait_for_start(kCompleteStartNoPage);
}

void Host::wait_for_start(std::chrono::milliseconds longest) {
  if (start_completed_) return;
  if (start_timer_ != 0) g_source_remove(start_timer_);
  start_timer_ = g_timeout_add(
      static_cast<guint>(longest.count()),
      +[](gpointer self) -> gboolean {
        auto& host = *static_cast<Host*>(self);
        host.start_timer_ = 0;
        host.complete_start();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Host::complete_start_after_first_frame() {
  if (start_completed_) return;
  webkit_web_view_call_async_javascript_function(
      view_, kAfterFirstFrame, -1, nullptr, bridge::kBridgeWorld, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        // After the redraws already queued.
        g_idle_add(
            +[](gpointer host) -> gboolean {
              static_cast<Host*>(host)->complete_start();
              return G_SOURCE_REMOVE;
            },
            self);
      },
      this);
}

void Host::complete_start() {
  if (start_completed_ || quitting_) return;
  start_completed_ = true;
  if (start_timer_ != 0) g_source_remove(start_timer_);
  start_timer_ = 0;
  setup();
  log::info(kLog, "launcher ready");
  auto waiting = std::move(waiting_for_start_);
  waiting_for_start_.clear();
  for (auto& fn : waiting) fn();
}

void Host::after_start(std::move_only_function<void()> fn) {
  if (start_completed_) {
    fn();
  } else {
    waiting_for_start_.push_back(std::move(fn));
  }
}

void Host::on_second_instance(const std::vector<std::string>& args) {
  deep_links_.take(args);
  for (const auto& a : args) {
    if (game::is_launch_link(a)) return;
  }
  show_main_window();
}

int Host::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
  auto& host = *static_cast<Host*>(self);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!host.started_) host.start_primary();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (host.quitting_) {
    log::info(kLog, "second launch while quitting - ignored");
    return 0;
  }
  log::info(kLog, "second launch handed over its arguments", {{"args", static_cast<long long>(args.size())}});
  // Its links are routed by what the rest of the start sets up.
  host.complete_start();
  host.on_second_instance(args);
  return 0;
}

int Host::run() {
  // GTK would end the process with its own message and code 1 when it finds no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    const std::string cause =
        display != nullptr && *display != '\0'
            ? fmt::format("cannot open display {}", display)
            : std::string("no display to show the window on (DISPLAY is not set)");
    std::fprintf(stderr, "error while running Orvane launcher: %s\n", cause.c_str());
    log::error(kLog, "error while running Orvane launcher", {{"error", cause}});
    return 101;
  }
  app_ = gtk_application_new(app_manifest().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  // The session ending (or Ctrl+C in a terminal) quits like the tray's "Quit Launcher".
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
      static_cast<Host*>(self)->exit(0);
      return G_SOURCE_CONTINUE;
    }, this);
  }

  std::vector<char*> argv;
  for (auto& a : prepared_.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(prepared_.args.size()), argv.data());
  const bool was_primary = started_;
  tray_.reset();
  const bool wound_down = wound_down_;
  if (!wound_down) {
    log::warn(kLog, "quit: work still running after the grace period - ending anyway",
              {{"grace_s", static_cast<long long>(kQuitGrace.count())}});
  }
  // Releases the application's name on the session bus, so that a restarted copy becomes the
  // primary instance instead of handing its arguments to this one.
  g_object_unref(app_);
  app_ = nullptr;
  const int code = !was_primary ? status : finish_primary();
  if (!wound_down) {
    // Threads still run on the runtime: end here, with the log written out, rather than
    // destroy what they use under them.
    { const auto flushed = std::move(prepared_.log_file); }
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

int Host::finish_primary() {
  if (restart_requested_) {
    const auto program = installed_program();
    auto args = restart_arguments(prepared_.args);
    if (!args.empty()) args[0] = program.string();
    if (auto spawned = spawn_detached(program, args); !spawned) {
      log::error(kLog, "could not start the launcher again", {{"error", spawned.error()}});
    } else {
      log::info(kLog, "started the launcher again", {{"pid", static_cast<long long>(*spawned)}});
    }
    return 0;
  }
  return exit_code_;
}

}  // namespace orvane::shell
