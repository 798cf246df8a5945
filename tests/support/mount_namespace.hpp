#pragma once

// A forked child with a mount namespace of its own, for tests that mount or bind-mount folders
// without changing what the rest of the machine sees.
#include <functional>

namespace orvane::testing {

// What in_mount_namespace answers when the machine allows no mount namespace at all.
inline constexpr int kNoNamespace = 99;

// Runs `body` in a child process with a private mount namespace (inside a user namespace when
// this process may not make one directly). Answers the child's exit status, 128 + the signal
// where a signal ended it, kNoNamespace when the machine allows neither.
int in_mount_namespace(const std::function<int()>& body);

}  // namespace orvane::testing
