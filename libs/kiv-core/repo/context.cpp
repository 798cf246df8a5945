/*
 * Builds the context a command runs with from its home, configuration and registry settings, and
 * derives the built-in index address from it.
 */
#include "kiv-core/repo/context.hpp"

#include "kiv-core/repo/kiv_home.hpp"

namespace kiv {

KivContext new_kiv_context(std::filesystem::path home, Config config, std::string_view registry_url,
                           std::string_view builtin_key) {
  KivContext c;
  c.home = std::move(home);
  c.config = std::move(config);
  c.registry_url = std::string(without_trailing_slashes(registry_url));
  c.builtin_key = std::string(builtin_key);
  c.trusted_keys = {c.builtin_key};
  // This default lookup finds nothing but is not null, unlike registry_credential and progress,
  // which are left null here.
  c.header_secrets = std::make_shared<const HeaderSecretLookup>(
      [](std::string_view, std::string_view) -> std::optional<std::string> {
        return std::nullopt;
      });
  return c;
}

std::string default_index_url(const KivContext& context) {
  return std::string(without_trailing_slashes(context.registry_url)) + "/kiv.json";
}

}  // namespace kiv
