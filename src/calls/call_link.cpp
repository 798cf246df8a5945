/*
 * Extracts a call id from a parsed URL, checking its form only and not whether such a call exists.
 */
#include "calls/call_link.hpp"

namespace orvane::calls {

std::optional<std::string> parse_call_link(const platform::url::Url& url) {
  std::string_view path = url.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view candidate;
  // Host "call" with path "/42/" gives 42, and so does another host with "/call/42/".
  if (url.host == "call") {
    candidate = path;
  } else if (path.starts_with("call/")) {
    candidate = path.substr(5);
  } else {
    return std::nullopt;
  }
  if (candidate.empty() || candidate.size() > 20) return std::nullopt;
  for (char c : candidate) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(candidate);
}

}  // namespace orvane::calls
