/*
 * Starts openbox in the background and waits until the root window names a check window that
 * carries openbox's name. Its output goes to a file that is printed only when it does not get
 * ready.
 */
#include "support/window_manager.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"

namespace orvane::testing {

namespace {

std::string xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, inherited_environment()).out;
}

}  // namespace

WindowManager::WindowManager()
    : process_(std::make_unique<BackgroundProcess>(std::vector<std::string>{
          "/bin/sh", "-c", "exec /usr/bin/openbox --sm-disable >\"$0\" 2>&1",
          (dir_ / "openbox.txt").string()})) {
  std::string root;
  bool ended = false;
  ready_ = eventually([&] {
    // One that ended will not manage the screen.
    ended = !process_running(process_->pid());
    if (ended) return true;
    root = xprop({"-root", "_NET_SUPPORTING_WM_CHECK"});
    const auto id = root.find("0x");
    if (id == std::string::npos) return false;
    // Cuts the id out of xprop's line: "window id # 0x40000b" gives "0x40000b".
    const std::string check = root.substr(id, root.find_first_of(", \n", id) - id);
    return xprop({"-id", check, "_NET_WM_NAME"}).find("Openbox") != std::string::npos;
  });
  // The wait also ends with true when the process has ended, so that case must be taken out again
  // here.
  ready_ = ready_ && !ended;
  if (!ready_) {
    std::cerr << "openbox does not manage the screen" << (ended ? " (it ended)" : "")
              << "; the root window says: " << root << "\nopenbox printed:\n"
              << read_file(dir_ / "openbox.txt") << "\n";
  }
}

}  // namespace orvane::testing
