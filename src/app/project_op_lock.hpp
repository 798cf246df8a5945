#pragma once

#include "platform/sync/async_lock.hpp"

namespace orvane {

// The lock that lets one package-manager project operation (creation, migration, change,
// deletion) run at a time, waiting operations queued as continuations.
using ProjectOpLock = platform::sync::AsyncLock;

}  // namespace orvane
