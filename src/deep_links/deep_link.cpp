#include "deep_links/deep_link.hpp"

namespace orvane::deep_links {

DeepLink classify_deep_link(const platform::url::Url& url) {
  if (url.scheme != "ov-launcher") return UnroutedLink{};
  if (auto launch = game::parse_launch_link(url)) return *launch;
  if (url.host == "auth" || url.path.find("auth") != std::string::npos) {
    std::string code, state;
    bool has_code = false, has_state = false;
    if (url.query) {
      for (const auto& [key, value] : platform::url::form_pairs(*url.query)) {
        if (key == "code") {
          code = value;
          has_code = true;
        } else if (key == "state") {
          state = value;
          has_state = true;
        }
      }
    }
    if (has_code && has_state && !code.empty() && !state.empty()) return AuthLink{code, state};
    return UnreadableAuthLink{};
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
