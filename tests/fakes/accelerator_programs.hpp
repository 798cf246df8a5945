#pragma once

// The fake systemctl and unity-accelerator programs of tests/fakes, put where discovery looks.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kiv::accelerator::testing {

inline std::filesystem::path fake_program(const char* name) {
  return std::filesystem::path(KIV_FAKES_DIR) / name;
}

// A folder first on PATH holding the fake systemctl, for the scope.
class FakeSystemctl {
 public:
  FakeSystemctl()
      : path_("PATH", (bin_.path().string() + ":" + std::getenv("PATH")).c_str()),
        show_("FAKE_SYSTEMCTL_SHOW", (bin_ / "show.txt").c_str()),
        log_("FAKE_SYSTEMCTL_LOG", (bin_ / "calls.txt").c_str()) {
    std::filesystem::copy_file(fake_program("fake-systemctl"), bin_ / "systemctl");
  }
  // What `systemctl show` prints from now on.
  void answer_show(std::string_view text) { orvane::testing::write_file(bin_ / "show.txt", text); }
  std::string calls() const {
    std::error_code ec;
    return std::filesystem::exists(bin_ / "calls.txt", ec)
               ? orvane::testing::read_file(bin_ / "calls.txt")
               : std::string();
  }

 private:
  orvane::testing::TempDir bin_;
  orvane::testing::ScopedEnv path_;
  orvane::testing::ScopedEnv show_;
  orvane::testing::ScopedEnv log_;
};

// Places the fake executable as <dir>/unity-accelerator.
inline std::filesystem::path install_fake_accelerator(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const auto exe = dir / "unity-accelerator";
  std::filesystem::copy_file(fake_program("fake-unity-accelerator"), exe,
                             std::filesystem::copy_options::overwrite_existing);
  return exe;
}

}  // namespace kiv::accelerator::testing
