/*
 * Hands a call id from a deep link to the interface through one mutex-guarded slot.
 */
#include "calls/call_link.hpp"

#include <mutex>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "platform/log/log.hpp"

namespace orvane::calls {

namespace {

// The call link the interface has not taken yet.
std::mutex pending_mutex;
std::optional<std::string> pending_call;

}  // namespace

void handle_call_link(AppState& state, const std::string& call_id) {
  platform::log::info("orvane::calls", "call deep link");
  {
    // The id is stored before the event goes out, so an interface that reacts by taking it finds
    // it. The lock ends before the window is shown.
    const std::lock_guard lock(pending_mutex);
    pending_call = call_id;
  }
  state.app.show_main_window();
  (void)state.app.emit("call-link", platform::json::Value(call_id));
}

std::optional<std::string> take_pending_call_link() {
  const std::lock_guard lock(pending_mutex);
  return std::exchange(pending_call, std::nullopt);
}

}  // namespace orvane::calls
