#include "accelerator/accelerator_prefs_store.hpp"

#include <fmt/format.h>

#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

namespace {

std::expected<accel::AcceleratorPrefs, std::string> read_member(const kiv::LauncherPrefs& prefs) {
  auto read = accel::accelerator_prefs_from_json(prefs.accelerator);
  if (!read) {
    return std::unexpected(
        fmt::format("The Accelerator settings in config.json cannot be read ({}); fix or remove "
                    "launcher.accelerator there",
                    read.error()));
  }
  return read;
}

}  // namespace

std::expected<LoadedPrefs, std::string> load_accelerator_prefs() {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  LoadedPrefs out{kiv::load_launcher_prefs(*config), {}};
  auto member = read_member(out.launcher);
  if (!member) return std::unexpected(member.error());
  out.accelerator = std::move(*member);
  return out;
}

std::expected<accel::AcceleratorPrefs, std::string> update_accelerator_prefs(
    const AcceleratorChange& change) {
  accel::AcceleratorPrefs saved;
  auto done = kiv::change_launcher_prefs(
      [&](kiv::LauncherPrefs& prefs) -> std::expected<void, std::string> {
        auto member = read_member(prefs);
        if (!member) return std::unexpected(member.error());
        if (auto changed = change(*member); !changed) return changed;
        prefs.accelerator = accel::accelerator_prefs_to_json(*member);
        saved = std::move(*member);
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return saved;
}

}  // namespace orvane::accelerator
