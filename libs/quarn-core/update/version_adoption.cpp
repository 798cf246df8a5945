#include "quarn-core/update/version_adoption.hpp"

#include <map>
#include <unordered_map>

#include "quarn-core/state/install_state.hpp"

namespace quarn {

// These read the state without its list of files, or walk the list once as it is read: what a
// state of any size costs here is the new version's manifests, which the caller already holds.

std::optional<std::string> read_installed_version(const Installation& installation) {
  auto state = read_install_summary(installation);
  if (!state) return std::nullopt;
  return std::move(state->version);
}

std::expected<bool, ContentError> refresh_launch_config(const Installation& installation,
                                                        const GameConfig& config) {
  auto state = read_install_summary(installation);
  if (!state) return false;
  if (state->config.launch == config.launch) return false;
  state->config = config;
  if (auto w = rewrite_install_state(installation, *state); !w)
    return std::unexpected(std::move(w.error()));
  return true;
}

namespace {

// A loaded depot's files that apply to the platform, by path, against what a recorded depot
// says each holds.
struct DepotCheck {
  std::unordered_map<std::string_view, std::size_t> slot;  // path -> its place in `recorded`
  std::vector<std::optional<Multihash>> recorded;
  std::size_t recorded_paths = 0;
  std::optional<std::size_t> from;  // the recorded depot whose files were compared
  bool dropped = false;             // a recorded file the new version no longer has
};

}  // namespace

std::expected<bool, ContentError> adopt_unchanged_version(const Installation& installation,
                                                          std::string_view version,
                                                          std::string_view branch,
                                                          const std::vector<LoadedDepot>& depots) {
  std::vector<DepotCheck> checks(depots.size());
  std::map<std::string, std::size_t, std::less<>> by_id;  // the first loaded depot of each id
  for (std::size_t j = 0; j < depots.size(); ++j) {
    by_id.emplace(depots[j].depot_id, j);
    for (const auto& f : depots[j].manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      checks[j].slot.emplace(f.path, checks[j].slot.size());
    }
    checks[j].recorded.resize(checks[j].slot.size());
  }
  std::size_t recorded_files = 0;
  auto state = read_install_state(installation, [&](std::size_t depot, std::string_view id,
                                                    std::string_view path, const Multihash& hash) {
    ++recorded_files;
    const auto j = by_id.find(id);
    if (j == by_id.end()) return;
    DepotCheck& c = checks[j->second];
    // The first recorded depot of the id is the one compared.
    if (!c.from) c.from = depot;
    if (*c.from != depot) return;
    const auto s = c.slot.find(path);
    if (s == c.slot.end()) {
      c.dropped = true;
      return;
    }
    if (!c.recorded[s->second]) ++c.recorded_paths;
    c.recorded[s->second] = hash;
  });
  // A folder whose last run stopped while it put files in place holds neither version whole.
  if (!state || state->unfinished) return false;
  const auto& recorded = state->installed_depots;
  if (recorded.size() != depots.size() || recorded.empty() || recorded_files == 0) return false;
  for (std::size_t j = 0; j < depots.size(); ++j) {
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < recorded.size() && !match; ++i) {
      if (recorded[i].depot_id == depots[j].depot_id) match = i;
    }
    if (!match) return false;
    const DepotCheck& c = checks[by_id.at(depots[j].depot_id)];
    // Files of the match, if it had any, are the ones compared.
    const bool compared = c.from == match;
    if (compared && c.dropped) return false;
    std::size_t passed = 0;
    for (const auto& f : depots[j].manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      const auto s = c.slot.find(f.path);
      if (!compared || s == c.slot.end()) return false;
      const auto& h = c.recorded[s->second];
      if (!h || *h != f.root_hash) return false;
      ++passed;
    }
    if (passed != (compared ? c.recorded_paths : 0)) return false;
  }
  state->version = version;
  state->branch = branch;
  if (auto w = rewrite_install_state(installation, *state); !w)
    return std::unexpected(std::move(w.error()));
  return true;
}

}  // namespace quarn
