#pragma once

#include <filesystem>
#include <string_view>

#include "support/temp_dir.hpp"

namespace kiv::testing {

// A copy of the fixture project `name` in a fresh temporary folder (tests change their copy).
class FixtureProject {
 public:
  explicit FixtureProject(std::string_view name) : root_(dir_ / "project") {
    std::filesystem::copy(std::filesystem::path(KIV_FIXTURES) / "projects" / name, root_,
                          std::filesystem::copy_options::recursive);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

 private:
  orvane::testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace kiv::testing
