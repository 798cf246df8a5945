/*
 * Turns a keyword into the web address or path to open. Release pages are tried first, then the
 * dashboard, then the places on disk, which the caller passes in and which may be absent.
 */
#include "kiv-core/accelerator/accelerator_pages.hpp"

#include <fmt/format.h>

#include "kiv-core/accelerator/accelerator_release.hpp"

namespace kiv::accelerator {

std::expected<PageTarget, std::string> accelerator_page(std::string_view what,
                                                        const AcceleratorPlaces& places) {
  using Kind = PageTarget::Kind;
  const auto release = accelerator_release();
  // The table points into `release`, a local copy that lives until the function returns.
  const std::pair<std::string_view, const std::string*> pages[] = {
      {"docs", &release.docs_url},
      {"downloads", &release.downloads_page},
      {"terms", &release.terms_url},
      {"teams-terms", &release.teams_terms_url},
  };
  for (const auto& [name, url] : pages) {
    if (what == name) return PageTarget{Kind::url, *url};
  }
  if (what == "dashboard") {
    if (!places.dashboard_url) return std::unexpected(std::string("No Accelerator is installed."));
    return PageTarget{Kind::url, *places.dashboard_url};
  }
  const std::pair<std::string_view, const std::optional<std::string>*> paths[] = {
      {"install", &places.install_dir},
      {"storage", &places.storage_dir},
      {"installer", &places.installer_path},
  };
  for (const auto& [name, path] : paths) {
    if (what != name) continue;
    // A known keyword without a place ends here, with another message than an unknown keyword gets
    // below.
    if (!*path) return std::unexpected(std::string("nothing to open"));
    return PageTarget{Kind::path, **path};
  }
  return std::unexpected(fmt::format("nothing called `{}` to open", what));
}

}  // namespace kiv::accelerator
