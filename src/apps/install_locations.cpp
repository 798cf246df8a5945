/*
 * Decides where new installs go. One function composes the folder for an app under the current
 * default; the other changes that default after checking the folder against the registered games
 * and creating it. Both work under the settings lock, and the launcher-state lock is taken inside
 * it, so code that holds launcher state must not then wait for the settings.
 */
#include "apps/install_locations.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/settings_change.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/error/context_error.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/fs/dir_size.hpp"

namespace orvane::apps {

namespace text = platform::text;

std::expected<std::string, std::string> proposed_install_dir(AppState& state,
                                                             std::string_view app_id) {
  auto settings = state.settings.lock();
  auto dir = core::compose_install_dir(settings->default_install_dir, app_id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return text::to_utf8_lossy(dir->native());
}

std::expected<SettingsView, std::string> set_default_install_dir(AppState& state,
                                                                 std::string_view path) {
  const std::string trimmed(text::trim(path));
  if (trimmed.empty()) return std::unexpected(std::string("Install directory cannot be empty"));
  if (!trimmed.starts_with('/'))
    return std::unexpected(fmt::format("{} is not an absolute path", trimmed));

  auto settings = state.settings.lock();
  // Choosing the current default again keeps it as typed: no second "OrvaneLibrary".
  const std::filesystem::path chosen(trimmed);
  // With "/mnt/a/OrvaneLibrary" as the default, typing it again leaves it unchanged, while typing
  // "/mnt/b" gives "/mnt/b/OrvaneLibrary". The comparison is on text and ignores ASCII case.
  const std::filesystem::path dir =
      text::iequals_ascii(trimmed, settings->default_install_dir.native())
          ? chosen
          : core::append_library_folder(chosen);
  // Games installed there would lie inside another game's folder, where that game's updates
  // sweep what its build does not name.
  if (auto holder = game_holding(*state.launcher_state.lock(), {}, dir)) {
    // The holder is a copy, and the launcher-state lock was released once the lookup ended, so the
    // message is built without it.
    return std::unexpected(
        fmt::format("Could not use {} for installs: {}. Choose a folder outside it.",
                    text::to_utf8_lossy(dir.native()), lies_inside(*holder)));
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A failed creation is refused only when the chosen parent folder cannot be read either; if it
  // can, the default is still saved.
  if (ec && !quarn::metadata_readable(chosen)) {
    return std::unexpected(fmt::format("Could not create {}: {}", text::to_utf8_lossy(dir.native()),
                                       platform::os_error_text(ec)));
  }
  if (auto saved =
          change_and_save(*settings, [&](core::Settings& s) { s.default_install_dir = dir; });
      !saved)
    return std::unexpected(std::move(saved.error()));
  // Locked only now, for the view, which combines the settings just saved with the registry.
  auto registry = state.launcher_state.lock();
  return build_settings_view(*settings, *registry);
}

}  // namespace orvane::apps
