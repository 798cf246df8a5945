/*
 * Judges the parsed URL alone; `https` must be spelled in lowercase.
 */
#include "kiv-core/repo/origin.hpp"

namespace kiv {

namespace url = orvane::platform::url;

bool may_carry_secrets(const url::Url& u) {
  return u.scheme == "https" || url::is_loopback(u);
}

}  // namespace kiv
