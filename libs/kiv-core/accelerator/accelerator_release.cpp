/*
 * Holds the fixed facts of one installer release and derives from them the file name, the local
 * download path, the JSON text and the host check for download URLs. installer_path takes its file
 * name from the url that accelerator_release builds, so the record's file_name and the path on
 * disk agree. kDownloadHost feeds both that url and is_official_download_url, so the two change
 * together.
 */
#include "kiv-core/accelerator/accelerator_release.hpp"

#include <utility>

#include <fmt/format.h>

#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "platform/url/url.hpp"

namespace kiv::accelerator {

namespace {

constexpr std::string_view kDownloadHost = "accelerator.cloud.unity3d.com";
constexpr std::string_view kDocsHost = "docs.unity3d.com";
constexpr std::string_view kMainHost = "unity.com";

// The sizes are compared first, which keeps b[i] in range in the loop. Only A to Z are folded,
// whatever the locale.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string installer_file_name(std::string_view url) {
  const auto slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // A URL ending in "/" gives an empty name here; without the fallback, installer_path would name
  // the cache folder itself.
  if (last.empty()) return "unity-accelerator-installer";
  return std::string(last);
}

AcceleratorRelease accelerator_release() {
  AcceleratorRelease r;
  r.version = "1.5.137";
  r.date = "2026-03-10";
  r.url = fmt::format(
      "https://{}/v1.5.137+g4eddaf6a/linux/"
      "unity-accelerator-v1.5.137+g4eddaf6a-linux-x64-installer.run",
      kDownloadHost);
  // Derived from url, so url has to be set first.
  r.file_name = installer_file_name(r.url);
  r.downloads_page = fmt::format("https://{}/Manual/accelerator-download.html", kDocsHost);
  r.docs_url = fmt::format("https://{}/Manual/UnityAccelerator.html", kDocsHost);
  r.terms_url = fmt::format("https://{}/legal/terms-of-service", kMainHost);
  r.teams_terms_url = fmt::format("https://{}/legal/terms-of-service/teams", kMainHost);
  return r;
}

std::expected<std::filesystem::path, std::string> accelerator_cache_dir() {
  auto home = kiv_home();
  if (!home) return std::unexpected(home.error().message());
  return *home / "cache" / "accelerator";
}

std::expected<std::filesystem::path, std::string> installer_path() {
  auto dir = accelerator_cache_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / installer_file_name(accelerator_release().url);
}

std::string release_json(const AcceleratorRelease& r) {
  CompactWriter w;
  w.begin_object();
  // Pointers into r avoid copying the strings. The order of this array is the order of the keys in
  // the text.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"version", &r.version},
      {"date", &r.date},
      {"url", &r.url},
      {"fileName", &r.file_name},
      {"downloadsPage", &r.downloads_page},
      {"docsUrl", &r.docs_url},
      {"termsUrl", &r.terms_url},
      {"teamsTermsUrl", &r.teams_terms_url}};
  for (const auto& [key, value] : fields) {
    w.key(key);
    w.string(*value);
  }
  w.end_object();
  return w.take();
}

std::string_view accelerator_download_host() {
  return kDownloadHost;
}

bool is_official_download_url(std::string_view url) {
  const auto parsed = orvane::platform::url::parse(url);
  if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return false;
  // The whole host has to match, so a longer name that merely starts or ends with the download
  // host is refused.
  return equal_ascii_nocase(*parsed->host, kDownloadHost);
}

}  // namespace kiv::accelerator
