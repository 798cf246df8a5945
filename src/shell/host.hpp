#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/deep_link_intake.hpp"
#include "app/page_events.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/runtime.hpp"
#include "startup/run.hpp"

namespace orvane::manifest {
class PlainAssets;
}

namespace orvane::shell {

class Tray;

// The desktop host: one GtkApplication with the main window and its web view, the bridge to the
// interface, the tray, and the handle the rest of the launcher uses to reach them.
class Host final : public AppHandle {
 public:
  explicit Host(startup::Prepared prepared);
  ~Host() override;

  // Runs the application until it quits; gives the exit code.
  int run();

  // AppHandle
  std::expected<void, std::string> emit(std::string_view event,
                                        const platform::json::Value& payload) override;
  std::expected<void, std::string> emit_with_receipt(std::string_view event,
                                                     const platform::json::Value& payload,
                                                     std::function<void()> taken) override;
  void show_main_window() override;
  void hide_main_window() override;
  void raise_main_window() override;
  std::expected<void, std::string> notify_desktop(std::string_view title,
                                                  std::string_view body) override;
  void restart() override;
  void exit(int code) override;
  void run_on_main(std::function<void()> fn) override;
  std::expected<void, std::string> open_external(const std::string& url) override;
  bool has_main_window() const override { return window_ != nullptr; }
  // As last looked at: on every change the tray host or the watcher tells of, and on each close
  // of the window. Asking the watcher is a call on the session bus, which the page's questions
  // (at every focus of the window) do not wait for.
  bool tray_usable() const override { return tray_was_usable_; }
  std::expected<void, std::string> set_main_window_title(const std::string& title) override;
  std::expected<void, std::string> set_main_window_badge(std::optional<std::uint64_t> count) override;
  platform::runtime::Runtime& runtime() override { return *runtime_; }
  ManagedState& managed() override { return managed_; }

  // For the bridge and the plugins, on the event-loop thread.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const manifest::AppManifest& app_manifest() const { return *prepared_.manifest; }
  // The page's files, decompressed once and kept for every request (any thread).
  manifest::PlainAssets& plain_assets() { return *plain_assets_; }
  DeepLinkIntake& deep_links() { return deep_links_; }
  const startup::Prepared& prepared() const { return prepared_; }
  bool automation() const { return automation_; }

  // The last press of a mouse button on the web view, which a window drag starts from.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  };
  const Press& last_press() const { return last_press_; }
  void set_last_press(const Press& p) { last_press_ = p; }

  // Looks again at whether the tray is usable, and tells the page when that changed; on the
  // event-loop thread.
  void tray_changed();
  // Asks the X server and the StatusNotifier watcher whether the launcher's icon shows.
  bool tray_shows_icon_now() const;

  // Delivers an event to the page, then calls `taken` once the page has run its handler (at
  // once without a page); on the event-loop thread.
  void deliver_event(const std::string& event, const std::string& payload_json,
                     std::function<void()> taken = {});

  // The part of the start that waits for the page's first paint: the application's state and
  // services, the tray; then the calls that waited for it. Once; on the event-loop thread.
  void complete_start();
  // Runs `fn` once the rest of the start has run: at once when it has, else after it, in the
  // order the calls came. On the event-loop thread.
  void after_start(std::move_only_function<void()> fn);

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self);
  void start_primary();
  void create_window();
  void on_second_instance(const std::vector<std::string>& args);
  void setup();
  // Completes the start once the page's first frame has been drawn.
  void complete_start_after_first_frame();
  // Completes the start after `longest` at the latest (from now, in place of any earlier limit).
  void wait_for_start(std::chrono::milliseconds longest);
  // Quit and restart: hides the window, asks running work to stop, and ends the
  // event loop. On the event-loop thread; only the first call counts.
  void begin_quit(int code);
  // After the event loop of the primary instance: the restart, when one was asked for.
  int finish_primary();

  // First, so that it outlives whatever may still send.
  PageEvents page_events_;
  startup::Prepared prepared_;
  std::unique_ptr<manifest::PlainAssets> plain_assets_;
  bool automation_ = false;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<platform::runtime::Runtime> runtime_;
  ManagedState managed_;
  DeepLinkIntake deep_links_;
  std::unique_ptr<Tray> tray_;
  bool tray_was_usable_ = false;
  Press last_press_;
  bool started_ = false;
  bool start_completed_ = false;
  std::vector<std::move_only_function<void()>> waiting_for_start_;
  guint start_timer_ = 0;
  // How long the rest of the start waits for a page that has begun but does not finish loading
  // or painting (a hidden window does not paint), and for one whose web process never gets as
  // far as beginning it.
  static constexpr std::chrono::milliseconds kCompleteStartLatest{2000};
  static constexpr std::chrono::milliseconds kCompleteStartNoPage{10000};
  // Files up to this size are decompressed as the window starts.
  static constexpr std::uint64_t kWarmUpLimit = 1024 * 1024;
  int exit_code_ = 0;
  bool quitting_ = false;
  // Whether the runtime's work ended within the grace period of a quit.
  bool wound_down_ = true;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace orvane::shell
