/*
 * Forks, drops root in the child, runs the body there and passes its exit code back.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {

int run_unprivileged(const std::function<int()>& body, unsigned uid) {
  const pid_t pid = ::fork();
  if (pid < 0) return 254;
  if (pid == 0) {
    if (::geteuid() == 0) {
      // Groups go first: after setuid the child may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        ::_exit(255);
      }
    }
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

}  // namespace orvane::testing
