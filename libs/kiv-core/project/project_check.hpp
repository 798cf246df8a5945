#pragma once

#include <expected>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"

namespace kiv {

// Inconsistencies between requests, lock, package folders, Packages/manifest.json and the
// editor version, in the order found. Empty: the project is consistent.
struct ProjectCheck {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// Fails only when a project file cannot be read or parsed; package folders never fail it.
std::expected<ProjectCheck, KivError> check_project(const UnityProject& project);

}  // namespace kiv
