#include "quarn-core/update/version_adoption.hpp"

#include "quarn-core/state/install_state.hpp"

namespace quarn {

std::optional<std::string> read_installed_version(const Installation& installation) {
  auto state = read_install_state(installation);
  if (!state) return std::nullopt;
  return std::move(state->version);
}

std::expected<bool, ContentError> refresh_launch_config(const Installation& installation,
                                                        const GameConfig& config) {
  auto state = read_install_state(installation);
  if (!state) return false;
  if (state->config.launch == config.launch) return false;
  state->config = config;
  if (auto w = write_install_state(installation, *state); !w)
    return std::unexpected(std::move(w.error()));
  return true;
}

std::expected<bool, ContentError> adopt_unchanged_version(const Installation& installation,
                                                          std::string_view version,
                                                          std::string_view branch,
                                                          const std::vector<LoadedDepot>& depots) {
  auto state = read_install_state(installation);
  // A folder whose last run stopped while it put files in place holds neither version whole.
  if (!state || state->unfinished) return false;
  const auto& recorded = state->installed_depots;
  if (recorded.size() != depots.size() || recorded.empty()) return false;
  bool any_files = false;
  for (const auto& r : recorded) any_files = any_files || !r.files.empty();
  if (!any_files) return false;
  for (const auto& depot : depots) {
    const InstalledDepot* match = nullptr;
    for (const auto& r : recorded) {
      if (r.depot_id == depot.depot_id) {
        match = &r;
        break;
      }
    }
    if (match == nullptr) return false;
    std::size_t passed = 0;
    for (const auto& f : depot.manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      const auto it = match->files.find(f.path);
      if (it == match->files.end() || it->second != f.root_hash) return false;
      ++passed;
    }
    if (passed != match->files.size()) return false;
  }
  state->version = version;
  state->branch = branch;
  if (auto w = write_install_state(installation, *state); !w)
    return std::unexpected(std::move(w.error()));
  return true;
}

}  // namespace quarn
