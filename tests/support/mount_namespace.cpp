/*
 * Runs a test body in a forked child whose mounts stay apart from the parent's, and folds the
 * child's end into one int.
 */
#include "support/mount_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace orvane::testing {
namespace {

void write_proc(const char* path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

int in_mount_namespace(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      // Read before unshare, since a new user namespace shows unmapped ids until the maps are
      // written.
      const auto uid = ::getuid();
      const auto gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      // The kernel refuses an unprivileged gid_map write until setgroups is denied.
      write_proc("/proc/self/setgroups", "deny");
      write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace orvane::testing
