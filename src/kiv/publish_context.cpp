#include "kiv/publish_context.hpp"

#include "app/app_state.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/kiv_home.hpp"

namespace orvane::kiv {

std::expected<::kiv::KivContext, std::string> load_publish_context(AppState& state) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  return ::kiv::new_kiv_context(*home, std::move(*config), state.config.kiv.registry_url);
}

}  // namespace orvane::kiv
