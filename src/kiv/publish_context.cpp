/*
 * Loads the package manager's state online and keeps only its context; the shared state is looked
 * up first because load_kiv_state takes a shared pointer and callers hold a reference.
 */
#include "kiv/publish_context.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "kiv/kiv_state.hpp"

namespace orvane::kiv {

std::expected<::kiv::KivContext, std::string> load_publish_context(AppState& state) {
  auto shared = state.app.managed().try_get<AppState>();
  if (!shared) return std::unexpected(std::string("the launcher is still starting"));
  auto loaded = load_kiv_state(shared, &state.app, /*offline=*/false);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->context);
}

}  // namespace orvane::kiv
