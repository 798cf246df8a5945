#pragma once

#include <memory>

#include "support/background_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {

// A window manager on the test's display, as a desktop has one: openbox, which minimises,
// maximises and moves windows on their request. It is there once ready(); gone once destroyed.
class WindowManager {
 public:
  WindowManager();
  // Whether it manages the screen: its check window names it.
  bool ready() const { return ready_; }

 private:
  TempDir dir_;  // what openbox prints, for when it does not get ready
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

}  // namespace orvane::testing
