#include "quarn-core/cdn/url_redaction.hpp"

namespace quarn {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string redact_url(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string scrub_url(std::string_view text, std::string_view url) {
  std::string out(text);
  const std::string shown = redact_url(url);
  if (shown.size() == url.size()) return out;
  replace_all(out, url, shown);
  // The query alone, without its "?", wherever the HTTP layer might have quoted it.
  replace_all(out, url.substr(shown.size() + 1), "[redacted]");
  return out;
}

}  // namespace quarn
