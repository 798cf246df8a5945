#include "config/endpoint_check.hpp"

#include "platform/url/url.hpp"

namespace orvane::config {

std::optional<std::string> endpoint_problem(std::string_view url) {
  const auto parsed = platform::url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::string("Endpoint must be an http:// or https:// URL");
  }
  // "http:host" is a URL to a browser, but it names no host to connect to.
  if (!parsed->host || parsed->host->empty() ||
      !url.substr(parsed->scheme.size()).starts_with("://")) {
    return std::string("Endpoint must name a host, as in https://api.example.com");
  }
  return std::nullopt;
}

}  // namespace orvane::config
