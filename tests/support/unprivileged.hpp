#pragma once

#include <functional>

namespace orvane::testing {

// Runs `body` in a forked child without root's powers (as `uid` and the same gid when the tests
// run as root, as the current user otherwise) and gives the child's exit code; 255 when it could
// not drop its privileges. Files the child must reach have to be open to that user. The default
// is "nobody"; a uid without an account entry gives a user with no home folder.
int run_unprivileged(const std::function<int()>& body, unsigned uid = 65534);

}  // namespace orvane::testing
