/*
 * Adds a refusal to the shared tally and arranges one delayed flush for each interval.
 */
#include "ipc/channel_refusals.hpp"

#include <exception>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane::ipc {

void note_refusal(AppState& state, std::string_view reason, std::string_view program) {
  const auto& tally = state.session_channel.refusals;
  // Only an add that returns true goes on to set the timer; other refusals are just counted.
  if (!tally->add(reason, program)) return;
  try {
    state.app.runtime().after(state.channel_services.refusal_log_interval,
                              [weak = std::weak_ptr<RefusalTally>(tally)] {
                                if (auto t = weak.lock()) t->flush();
                              });
  } catch (const std::exception&) {
    // No timer (out of descriptors, say): the line is written now instead.
    tally->flush();
  }
}

}  // namespace orvane::ipc
