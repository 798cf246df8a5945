/*
 * Flattens the saved state's per-depot file lists into one, in depot order, dropping hashes and
 * keeping repeated paths.
 */
#include "quarn-core/install/recorded_files.hpp"

namespace quarn {

std::vector<std::string> recorded_files(const std::optional<InstallState>& previous) {
  std::vector<std::string> out;
  if (!previous) return out;
  for (const auto& d : previous->installed_depots) {
    for (const auto& [path, hash] : d.files) out.push_back(path);
  }
  return out;
}

}  // namespace quarn
