#include "kiv-core/repo/origin.hpp"

#include "platform/text/utf8.hpp"

namespace kiv {

namespace url = orvane::platform::url;
namespace text = orvane::platform::text;

bool is_same_origin(const url::Url& a, const url::Url& b) {
  auto lower = [](const std::optional<std::string>& h) {
    return h ? std::optional<std::string>(text::ascii_lower(*h)) : std::nullopt;
  };
  return a.scheme == b.scheme && lower(a.host) == lower(b.host) &&
         url::effective_port(a) == url::effective_port(b);
}

bool may_carry_secrets(const url::Url& u) {
  return u.scheme == "https" || url::is_loopback(u);
}

}  // namespace kiv
