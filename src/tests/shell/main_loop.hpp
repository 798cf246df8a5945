#pragma once

// Turning the default GLib main context in the shell's tests.
#include <glib.h>

#include <chrono>

namespace orvane::shell::test {

// Turns the main loop until `done`, or for a minute at most. A tick wakes the loop now and then,
// so that the limit is kept even when nothing else comes.
template <typename Done>
bool run_until(Done done) {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::minutes(1);
  const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

}  // namespace orvane::shell::test
