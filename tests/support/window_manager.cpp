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
    : process_(std::make_unique<BackgroundProcess>(
          std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"})) {
  std::string root;
  ready_ = eventually([&] {
    root = xprop({"-root", "_NET_SUPPORTING_WM_CHECK"});
    const auto id = root.find("0x");
    if (id == std::string::npos) return false;
    const std::string check = root.substr(id, root.find_first_of(", \n", id) - id);
    return xprop({"-id", check, "_NET_WM_NAME"}).find("Openbox") != std::string::npos;
  });
  if (!ready_)
    std::cerr << "openbox does not manage the screen; the root window says: " << root << "\n";
}

}  // namespace orvane::testing
