/*
 * Turns a parsed URL into a checked link value without acting on it. parse_kiv_link first decides
 * from host and path whether the URL is meant for KIV, then passes it to the reader for its
 * action, which checks the query parameters. None means some other kind of URL, while
 * KivInvalidLink means a KIV link that cannot be used.
 */
#include "kiv/kiv_link.hpp"

#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace text = platform::text;

namespace {

constexpr std::size_t kMaxHeaders = 16;
constexpr std::size_t kMaxHeaderName = 64;

// The first pair with that name, trimmed; an empty value counts as absent.
std::optional<std::string> parameter(const platform::url::Url& url, std::string_view name) {
  if (!url.query) return std::nullopt;
  for (const auto& [key, value] : platform::url::form_pairs(*url.query)) {
    if (key != name) continue;
    const std::string_view trimmed = text::trim(value);
    // The search ends here instead of trying a later pair, so "name=&name=a" yields none.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// These are the characters HTTP allows in a header field name.
bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty name would pass, so the caller has to drop empty pieces first, as add_repo_link does.
bool is_header_name(std::string_view name) {
  if (name.size() > kMaxHeaderName) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The first failed check gives the reason. A missing version or repository is fine, but a
// malformed one refuses the whole link.
KivLink install_link(const platform::url::Url& url) {
  auto name = parameter(url, "name");
  if (!name) return KivInvalidLink{"the link names no package"};
  if (!::kiv::is_reverse_dns_name(*name))
    return KivInvalidLink{"the link's package name is not valid"};
  auto version = parameter(url, "version");
  if (version && !::kiv::parse_range(*version)) {
    return KivInvalidLink{"the link's version is not a version or range"};
  }
  auto repo = parameter(url, "repo");
  if (repo && !is_http_url(*repo))
    return KivInvalidLink{"the link's repository is not an http(s) URL"};
  return KivInstallLink{std::move(*name), std::move(version), std::move(repo)};
}

KivLink add_repo_link(const platform::url::Url& url) {
  auto repository = parameter(url, "url");
  if (!repository) return KivInvalidLink{"the link names no repository"};
  if (!is_http_url(*repository)) return KivInvalidLink{"the repository is not an http(s) URL"};
  std::vector<std::string> names;
  if (auto list = parameter(url, "headerNames")) {
    std::string_view rest = *list;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = text::trim(rest.substr(0, comma));
      if (!piece.empty()) names.emplace_back(piece);
      // This must come before the prefix is removed: without a comma, npos + 1 wraps to 0, nothing
      // would be removed and the loop would not end. A list like "A, ,B" gives "A" and "B".
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Empty pieces are already gone, so 16 real names pass and 17 are refused.
  if (names.size() > kMaxHeaders) return KivInvalidLink{"the link asks for too many headers"};
  for (const auto& n : names) {
    if (!is_header_name(n)) return KivInvalidLink{"a header name in the link is not valid"};
  }
  return KivAddRepoLink{std::move(*repository), std::move(names)};
}

}  // namespace

std::optional<KivLink> parse_kiv_link(const std::optional<std::string>& host, std::string_view path,
                                      const platform::url::Url& url) {
  // Both URL forms are reduced to the bare action: host "kiv" with path "/install" and no host
  // with path "kiv/install" each end as "install".
  std::string_view action = path;
  if (host && !host->empty()) {
    if (*host != "kiv") return std::nullopt;
    while (!action.empty() && action.front() == '/') action.remove_prefix(1);
    while (!action.empty() && action.back() == '/') action.remove_suffix(1);
  } else {
    while (!action.empty() && action.front() == '/') action.remove_prefix(1);
    if (!action.starts_with("kiv/")) return std::nullopt;
    action.remove_prefix(4);
  }
  if (action == "install") return install_link(url);
  if (action == "addRepo") return add_repo_link(url);
  return KivInvalidLink{"this launcher does not know that KIV link"};
}

bool is_http_url(std::string_view text) {
  auto url = platform::url::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https") && url->host &&
         !url->host->empty();
}

}  // namespace orvane::kiv
