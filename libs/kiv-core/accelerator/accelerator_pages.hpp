#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::accelerator {

// The places of a status view that the Accelerator screens link to.
struct AcceleratorPlaces {
  std::optional<std::string> dashboard_url;  // "http://127.0.0.1:{httpPort}/dashboard"
  std::optional<std::string> install_dir;
  std::optional<std::string> storage_dir;
  std::optional<std::string> installer_path;
};

// A web page to open, or a file or folder.
struct PageTarget {
  enum class Kind { url, path };
  Kind kind = Kind::url;
  std::string place;
};

// The place a keyword of accelerator_open names (matched exactly): the release's four pages,
// the local dashboard, or one of the view's folders or the installer. The error is the text the
// interface shows.
std::expected<PageTarget, std::string> accelerator_page(std::string_view what,
                                                        const AcceleratorPlaces& places);

}  // namespace kiv::accelerator
