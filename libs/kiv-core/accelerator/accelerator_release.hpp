#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::accelerator {

// The one Unity Accelerator release the launcher is built against. Written as JSON with the keys
// version, date, url, fileName, downloadsPage, docsUrl, termsUrl, teamsTermsUrl in that order.
struct AcceleratorRelease {
  std::string version;
  std::string date;
  std::string url;
  std::string file_name;  // the last path segment of url
  std::string downloads_page;
  std::string docs_url;
  std::string terms_url;
  std::string teams_terms_url;
  // The installer's published SHA-256 (lower-case hex) and size, when the build knows them: a
  // download that differs is deleted instead of being put in place. Not part of the JSON form.
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
};

// A fresh copy of the pinned release on every call.
AcceleratorRelease accelerator_release();

// The record as a JSON object text, keys in the order above.
std::string release_json(const AcceleratorRelease& release);

// The text after the URL's last "/", or "unity-accelerator-installer" when that is empty.
std::string installer_file_name(std::string_view url);

// <kiv home>/cache/accelerator, or the display text of the home lookup's error.
std::expected<std::filesystem::path, std::string> accelerator_cache_dir();

// Where the pinned installer is downloaded to.
std::expected<std::filesystem::path, std::string> installer_path();

// The host the installer is downloaded from.
std::string_view accelerator_download_host();

// An https URL whose host is the release download host (ASCII case ignored). Path, port, query
// and user information are not looked at; anything that does not parse is false.
bool is_official_download_url(std::string_view url);

}  // namespace kiv::accelerator
