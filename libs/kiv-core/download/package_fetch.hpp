#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kiv-core/download/download.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/resolver/resolver.hpp"

namespace kiv {

// The request headers of each repository, by listing URL.
using RepositoryHeaderMap = std::map<std::string, Headers, std::less<>>;

struct FetchedPackage {
  std::string name;
  std::filesystem::path archive;
  std::vector<std::string> warnings;
};

// Downloads one resolved package into `folder` as its part file, verifies its signature when the
// version has one (before anything reads the archive; a signature by a key no one trusts is a
// warning record in the log), and inspects it against the archive rules. The loop is shared by
// every download of one install.
std::expected<FetchedPackage, KivError> fetch_and_verify_package(
    orvane::platform::http::TransferLoop& loop, const std::filesystem::path& folder,
    const KivContext& context, const RepositoryHeaderMap& repository_headers,
    const ResolvedPackage& package);

}  // namespace kiv
