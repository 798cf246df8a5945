#include "kiv-core/download/package_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/trust/signature.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

std::expected<FetchedPackage, KivError> fetch_and_verify_package(
    orvane::platform::http::TransferLoop& loop, const std::filesystem::path& folder,
    const FetchContext& context, const Headers& repository_headers, const PackageToFetch& package) {
  FetchedPackage out{package.name, {}, {}};
  DownloadRequest request;
  request.repository_headers = repository_headers;
  const auto named = [&](const std::string& name) {
    const auto same = [&](const auto& h) {
      return orvane::platform::text::iequals_ascii(h.first, name);
    };
    return std::ranges::any_of(request.repository_headers, same) ||
           std::ranges::any_of(request.headers, same);
  };
  for (const auto& [name, value] : package.headers) {
    if (named(name)) continue;
    if (!value.empty()) {
      request.headers.emplace_back(name, value);
      continue;
    }
    // A stored value is the repository's secret: it travels only to the listing's origin.
    if (auto stored = context.header_secrets ? context.header_secrets(package.source_url, name)
                                             : std::nullopt) {
      request.repository_headers.emplace_back(name, *stored);
    } else {
      out.warnings.push_back(fmt::format(
          "{} {}: the download wants header {}, which has no value; add it with `kiv repo add {} "
          "--header {}:VALUE`",
          package.name, package.version, name, package.source_url, name));
    }
  }
  if (package.builtin_source) request.credential = context.registry_credential;
  request.dest = download_part_path(folder, package.name, package.version);
  request.url = package.url;
  request.listing_url = package.source_url;
  request.size = package.size;
  request.sha256 = package.zip_sha256;
  ProgressFn progress;
  if (context.progress) {
    progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      context.progress(package.name, done, total);
    };
  }
  auto archive = download_to_file(loop, request, progress);
  if (!archive) return std::unexpected(std::move(archive.error()));
  out.archive = *archive;

  if (package.signature) {
    auto outcome = verify_file_signature(out.archive, *package.signature, context.trusted_keys);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == SignatureOutcome::unknown_key) {
      out.warnings.push_back(fmt::format("{} {}: signature by an unknown key; ignored",
                                         package.name, package.version));
    }
  }
  auto inspection =
      inspect_package_zip(out.archive, std::pair(package.name, package.version), false);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  for (const auto& w : inspection->warnings) {
    out.warnings.push_back(
        fmt::format("{} {}: {}", package.name, package.version, display_reason(w)));
  }
  if (!inspection->reasons.empty()) {
    return std::unexpected(KivError::Invalid{fmt::format("{} {}", package.name, package.version),
                                             std::move(inspection->reasons)});
  }
  return out;
}

}  // namespace kiv
