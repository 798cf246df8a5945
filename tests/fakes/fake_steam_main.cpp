// A stand-in for the Steam client, for tests. Installed as <root>/ubuntu12_32/steam (so that its
// process carries the Linux client's name and runs from the Steam root) and started through the
// root's steam.sh like the real client.
//   no "-shutdown": records its pid in <root>/fake-steam.pid, appends it to
//                   <root>/fake-steam.starts and runs until SIGTERM.
//   "-shutdown":    sends SIGTERM to the recorded pid, unless <root>/fake-steam.ignore-shutdown
//                   exists; then ends at once.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_stop = 0;

void on_term(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  bool shutdown = false;
  for (int i = 1; i < argc; ++i) shutdown = shutdown || std::string_view(argv[i]) == "-shutdown";
  if (shutdown) {
    if (fs::exists(root / "fake-steam.ignore-shutdown")) return 0;
    int pid = 0;
    std::ifstream(root / "fake-steam.pid") >> pid;
    if (pid > 0) ::kill(pid, SIGTERM);
    return 0;
  }
  struct sigaction action {};
  action.sa_handler = on_term;
  ::sigaction(SIGTERM, &action, nullptr);
  // SIGTERM stays blocked except inside sigsuspend, so a signal sent at any moment ends it.
  sigset_t term, none;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigemptyset(&none);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  std::ofstream(root / "fake-steam.pid", std::ios::trunc) << ::getpid();
  std::ofstream(root / "fake-steam.starts", std::ios::app) << ::getpid() << "\n";
  while (g_stop == 0) ::sigsuspend(&none);
  return 0;
}
