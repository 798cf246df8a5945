#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/managed_state.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::runtime {
class Runtime;
}

namespace orvane {

// What commands and background work need of the running application. The desktop host
// provides it; tests provide their own.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the interface. The name must be made of letters, digits and "-", "/", ":"
  // and "_"; any other name sends nothing and fails naming the event.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const platform::json::Value& payload) = 0;
  // Sends an event as emit does, then calls `taken` once the page has run its handler for it, or
  // once it is clear that no page will: from any thread, and not when the event is refused. A
  // sender of events that come from outside counts with it the ones still on their way, and
  // stops taking more while too many are. By default the event counts as taken once sent.
  virtual std::expected<void, std::string> emit_with_receipt(std::string_view event,
                                                             const platform::json::Value& payload,
                                                             std::function<void()> taken);
  // Shows, restores and focuses the main window; may be called from any thread.
  virtual void show_main_window() = 0;
  // Puts the main window away while a started game runs: hidden to the tray, or minimised where
  // no tray icon shows; may be called from any thread.
  virtual void hide_main_window() {}
  // Lifts the main window above the others once: keep-above is set and cleared at once.
  virtual void raise_main_window() {}
  // Shows a desktop notification, by default through the session bus's notification service;
  // may be called from any thread. The body is handed to the notification server as given, so
  // text from outside must be markup-escaped first.
  virtual std::expected<void, std::string> notify_desktop(std::string_view title,
                                                          std::string_view body);
  // Ends the event loop and starts the installed program again. It returns at once, from any
  // thread: the caller is to finish its work, which the quit waits for like any other, and the
  // new process starts once the loop has ended.
  virtual void restart() = 0;
  // Ends the event loop with this exit code.
  virtual void exit(int code) = 0;
  // Opens an address with the desktop's default handler (the browser for a web page); a handler
  // that ends at once with a failure is an error. It may wait a moment for that: not on the
  // event-loop thread.
  virtual std::expected<void, std::string> open_external(const std::string& url) = 0;
  // Runs `fn` on the event-loop thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Whether the launcher's tray icon is on the desktop now, so that closing the main window
  // hides it to the tray; without one closing quits. Changes are sent as "tray-changed".
  virtual bool tray_usable() const { return false; }

  // Whether the window labelled "main" exists (not yet created, or destroyed: false).
  virtual bool has_main_window() const { return false; }
  // Sets the main window's title; may be called from any thread.
  virtual std::expected<void, std::string> set_main_window_title(const std::string& title) {
    static_cast<void>(title);
    return std::unexpected(std::string("no main window"));
  }
  // Sets the count shown on the launcher entry of the application, or clears it (none).
  virtual std::expected<void, std::string> set_main_window_badge(std::optional<std::uint64_t> count) {
    static_cast<void>(count);
    return std::unexpected(std::string("no main window"));
  }

  virtual platform::runtime::Runtime& runtime() = 0;
  virtual ManagedState& managed() = 0;
};

// Whether an event name may be sent: letters, digits and "-", "/", ":", "_", at least one.
bool is_valid_event_name(std::string_view name);

}  // namespace orvane
