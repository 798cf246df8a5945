/*
 * Builds the download request for a resolved package, fetches the archive and accepts it only
 * after the signature and content checks. Headers are sorted by whose secret they are, because the
 * two lists in the request travel to different origins. The checks run after the download has
 * matched the digest, and the path handed back is still that of the part file.
 */
#include "kiv-core/download/package_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/trust/signature.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace log = orvane::platform::log;

namespace {
constexpr std::string_view kLog = "kiv::download";
}

std::expected<FetchedPackage, KivError> fetch_and_verify_package(
    orvane::platform::http::TransferLoop& loop, const std::filesystem::path& folder,
    const KivContext& context, const RepositoryHeaderMap& repository_headers,
    const ResolvedPackage& package) {
  const ListedDetails listed = package.listed->details();
  const std::string& source_url = package.source->url;
  const std::string& version = package.version.text;
  FetchedPackage out{package.name, {}, {}};
  DownloadRequest request;
  if (auto it = repository_headers.find(source_url); it != repository_headers.end()) {
    request.repository_headers = it->second;
  }
  // Looks through both lists, ignoring case, and sees what the loop below has added so far. A
  // repository header therefore wins over a listed one of the same name, and of two listed ones
  // with values the first wins.
  const auto named = [&](const std::string& name) {
    const auto same = [&](const auto& h) {
      return orvane::platform::text::iequals_ascii(h.first, name);
    };
    return std::ranges::any_of(request.repository_headers, same) ||
           std::ranges::any_of(request.headers, same);
  };
  for (const auto& [name, value] : listed.headers) {
    if (named(name)) continue;
    // A value written in the listing goes with the archive URL's origin; an empty one means that
    // the user has to supply it.
    if (!value.empty()) {
      request.headers.emplace_back(name, value);
      continue;
    }
    // A stored value is the repository's secret: it travels only to the listing's origin.
    if (auto stored =
            context.header_secrets ? (*context.header_secrets)(source_url, name) : std::nullopt) {
      request.repository_headers.emplace_back(name, *stored);
    } else {
      // Not fatal: the request is sent without the header, and the server's answer decides.
      out.warnings.push_back(fmt::format(
          "{} {}: the download wants header {}, which has no value; add it with `kiv repo add {} "
          "--header {}:VALUE`",
          package.name, version, name, source_url, name));
    }
  }
  // Other sources get no credential, so a 401 from them is final.
  if (package.source->is_builtin) request.credential = context.registry_credential;
  request.dest = download_part_path(folder, package.name, version);
  request.url = listed.url;
  request.listing_url = source_url;
  request.size = listed.size;
  request.max_unsized = context.http.max_unsized_download;
  request.sha256 = listed.zip_sha256;
  ProgressFn progress;
  // Both the pointer and the function it points to may be empty; `progress` then stays empty,
  // which the download accepts.
  if (context.progress && *context.progress) {
    progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      (*context.progress)(package.name, done, total);
    };
    // The start, so that a package shows before its first bytes arrive.
    progress(0, request.size);
  }
  auto archive = download_to_file(loop, request, progress);
  if (!archive) return std::unexpected(std::move(archive.error()));
  out.archive = *archive;

  // A listing without a signature skips this step. A failed verification ends the fetch, while an
  // unknown key does not.
  if (listed.signature) {
    auto outcome = verify_file_signature(out.archive, *listed.signature, context.trusted_keys);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == SignatureOutcome::unknown_key) {
      // No trusted key made it: the archive is judged by its digest and the rules alone, which
      // is worth a line in the log, not a warning in every install's answer.
      log::warn(kLog, "signature by an unknown key; ignored",
                {{"package", package.name}, {"version", version}});
    }
  }
  auto inspection = inspect_package_zip(out.archive, std::pair(package.name, version), false);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  // Warnings gathered here reach the caller only if the package is accepted; a rejection returns
  // the reasons alone.
  for (const auto& w : inspection->warnings) {
    out.warnings.push_back(fmt::format("{} {}: {}", package.name, version, display_reason(w)));
  }
  // The inspection itself succeeded, but any reason it lists rejects the package.
  if (!inspection->reasons.empty()) {
    return std::unexpected(KivError::Invalid{fmt::format("{} {}", package.name, version),
                                             std::move(inspection->reasons)});
  }
  return out;
}

}  // namespace kiv
