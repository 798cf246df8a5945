/*
 * Hands every caller the same do-nothing sink, created on first use.
 */
#include "quarn-core/run/progress_sink.hpp"

namespace quarn {

std::shared_ptr<ProgressSink> noop_progress_sink() {
  static const auto sink = std::make_shared<NoopProgressSink>();
  return sink;
}

}  // namespace quarn
