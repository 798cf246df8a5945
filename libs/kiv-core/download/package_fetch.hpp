#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/download/download.hpp"

namespace kiv {

// What the package download task reads of one resolved package: its listed version and the
// listing it came from. Stands in for the resolver's record until the listings carry these
// fields, and folds into it then.
struct PackageToFetch {
  std::string name;
  std::string version;
  std::string url;
  std::string zip_sha256;
  std::optional<std::uint64_t> size;
  Headers headers;  // the version's own, in name order
  std::optional<std::string> signature;
  std::string source_url;
  bool builtin_source = false;
};

struct FetchContext {
  std::vector<std::string> trusted_keys;
  // The value stored for (repository URL, header name), or none.
  std::function<std::optional<std::string>(const std::string&, const std::string&)> header_secrets;
  std::shared_ptr<const DownloadCredential> registry_credential;
  std::function<void(const std::string&, std::uint64_t, std::optional<std::uint64_t>)> progress;
};

struct FetchedPackage {
  std::string name;
  std::filesystem::path archive;
  std::vector<std::string> warnings;
};

// Downloads one package into `folder`, verifies its signature when the version has one (before
// anything reads the archive), and inspects it against the archive rules.
std::expected<FetchedPackage, KivError> fetch_and_verify_package(
    orvane::platform::http::TransferLoop& loop, const std::filesystem::path& folder,
    const FetchContext& context, const Headers& repository_headers, const PackageToFetch& package);

}  // namespace kiv
