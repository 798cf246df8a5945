/*
 * Sorts a parsed URL into one of the link kinds by offering it to each reader in turn, and lists
 * query keys separately for logging.
 */
#include "deep_links/deep_link.hpp"

namespace orvane::deep_links {

DeepLink classify_deep_link(const platform::url::Url& url) {
  if (url.scheme != "ov-launcher") return UnroutedLink{};
  // Order matters: a link taken by an earlier reader never reaches the loose "auth" path test
  // below.
  if (auto kiv = kiv::parse_kiv_link(url.host, url.path, url)) return *kiv;
  if (auto launch = game::parse_launch_link(url)) return *launch;
  if (auto call = calls::parse_call_link(url)) return CallLink{*call};
  if (url.host == "auth" || url.path.find("auth") != std::string::npos) {
    std::optional<std::string> code, state;
    if (url.query) {
      for (const auto& [key, value] : platform::url::form_pairs(*url.query)) {
        if (key == "code") {
          // A repeated key overwrites, so the last value counts.
          code = value;
        } else if (key == "state") {
          state = value;
        }
      }
    }
    if (code && state && !code->empty() && !state->empty()) return AuthLink{*code, *state};
    // The state goes along as found: absent, empty, or present with the code missing.
    return UnreadableAuthLink{state};
  }
  return UnroutedLink{};
}

std::vector<std::string> query_keys(const platform::url::Url& url) {
  std::vector<std::string> keys;
  if (url.query) {
    for (const auto& [key, value] : platform::url::form_pairs(*url.query)) keys.push_back(key);
  }
  return keys;
}

}  // namespace orvane::deep_links
