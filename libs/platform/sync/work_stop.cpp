/*
 * Keeps an optional stop flag per thread; a scope saves the flag it finds and its destructor
 * restores it, so scopes nest.
 */
#include "platform/sync/work_stop.hpp"

namespace orvane::platform::sync {

namespace {

thread_local std::optional<SharedFlag> t_stop;

}  // namespace

WorkStopScope::WorkStopScope(SharedFlag stop) : previous_(std::move(t_stop)) {
  t_stop = std::move(stop);
}

WorkStopScope::~WorkStopScope() {
  t_stop = std::move(previous_);
}

bool work_stopped() {
  return t_stop && t_stop->is_set();
}

}  // namespace orvane::platform::sync
