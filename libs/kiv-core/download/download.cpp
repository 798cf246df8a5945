/*
 * Downloads one archive into a part file and hands back its path only once the SHA-256 of the
 * whole file matches. Bytes already on disk are hashed first, so the same hasher can carry on when
 * the server resumes the transfer. The redirect walk builds fresh headers for each hop, while two
 * callbacks sharing the local state of download_once choose how the part file is opened and then
 * write, hash and count the body. After the transfer, that state decides between renewing the
 * credential, starting over once, reporting the failure and checking the digest.
 */
#include "kiv-core/download/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "kiv-core/download/http_hop.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/repo/origin.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace kiv {

namespace http = orvane::platform::http;
namespace pfs = orvane::platform::fs;
namespace url = orvane::platform::url;
using orvane::platform::hash::Sha256;
using orvane::platform::hash::to_hex;

namespace {

// The first request plus ten redirects; a redirect in the eleventh answer ends the walk with an
// error.
constexpr int kMaxRequests = 11;

// Runs the GETs one after another until an answer carries no location to follow, and returns that
// answer whatever its status. The scheme is checked before each request, so a redirect cannot lead
// to anything but http or https.
std::expected<HopFinal, KivError> get_following_redirects(http::TransferLoop& loop,
                                                          const DownloadRequest& request,
                                                          const std::optional<std::string>& auth,
                                                          std::uint64_t offset,
                                                          const HopHeadDecision& decide,
                                                          const HopSink& sink) {
  const auto start = url::parse_or_error(request.url);
  if (!start) return std::unexpected(network_error(url_without_query(request.url), start.error()));
  const auto listing = url::parse(request.listing_url);
  std::string current = request.url;
  url::Url here = *start;
  for (int i = 0; i < kMaxRequests; ++i) {
    if (here.scheme != "http" && here.scheme != "https") {
      return std::unexpected(
          network_error(url_without_query(current), "only http and https URLs are fetched"));
    }
    std::vector<http::Header> headers;
    const bool secrets = may_carry_secrets(here);
    // Compared with the starting URL on each hop, not with the previous hop: a chain that leaves
    // the origin loses these headers there and gets them again if it comes back.
    if (secrets && url::is_same_origin(here, *start)) {
      for (const auto& [n, v] : request.headers) headers.push_back({n, v, true});
    }
    // When archive and listing share an origin, both blocks apply and the hop carries both sets of
    // headers.
    if (secrets && listing && url::is_same_origin(here, *listing)) {
      for (const auto& [n, v] : request.repository_headers) headers.push_back({n, v, true});
      if (auth) headers.push_back({"Authorization", *auth, true});
    }
    // Repeated on each hop, because any of them may be the one that serves the body. With 1000
    // bytes on disk it reads "bytes=1000-".
    if (offset != 0) headers.push_back({"Range", fmt::format("bytes={}-", offset), false});
    auto hop = one_hop(
        loop,
        {current, std::move(headers), url_without_query(request.url), url_without_query(current)},
        decide, sink);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (!hop->location) return std::move(hop->final);
    // Resolved against the hop that answered, since a relative Location refers to that URL and not
    // to the first one.
    auto next = url::resolve(current, *hop->location);
    std::expected<url::Url, std::string> parsed =
        next ? url::parse_or_error(*next) : std::unexpected(next.error());
    if (!parsed) return std::unexpected(network_error(url_without_query(current), parsed.error()));
    current = std::move(*next);
    here = std::move(*parsed);
  }
  return std::unexpected(network_error(url_without_query(request.url), "too many redirects"));
}

// Opens the part file without following a link; what is there and is not a regular file is
// removed first, so that a planted link cannot aim the download at another file.
std::expected<pfs::UniqueFd, KivError> open_part(const std::filesystem::path& dest, int flags) {
  // The first pass may find something that is not a regular file and remove it; the second opens
  // the name again. Without O_CREAT in the flags, that second open fails when nothing is left to
  // append to.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader: it fails with ENXIO
    // instead, which leads to the removal below. The flag is cleared again once the file proves to
    // be a regular one.
    auto fd = pfs::open_file(dest, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
    } else if (errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EWOULDBLOCK) {
      return std::unexpected(io_error(dest, errno));
    }
    if (auto removed = remove_path(dest); !removed) return std::unexpected(removed.error());
  }
  // Both passes met something that is not a regular file, so the name was taken again after a
  // removal.
  return std::unexpected(io_error(dest, EEXIST));
}

// The existing part file's length and hash; nothing when there is no regular file to resume.
std::expected<std::uint64_t, KivError> hash_existing(const std::filesystem::path& dest,
                                                     Sha256& hasher) {
  struct stat st {};
  // lstat looks at the name itself, so a link counts as nothing to resume. Returning 0 makes the
  // caller ask for the whole archive.
  if (::lstat(dest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  auto fd = pfs::open_file(dest, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return 0;
  std::array<char, 65536> buffer{};
  std::uint64_t length = 0;
  for (;;) {
    const auto n = pfs::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(io_error(dest, errno));
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    length += static_cast<std::uint64_t>(n);
  }
  return length;
}

// One full attempt: take stock of the part file, fetch, then verify. `may_restart` is true only
// for the outer call, which limits the recursion after a 416 to one level.
std::expected<std::filesystem::path, KivError> download_once(http::TransferLoop& loop,
                                                             const DownloadRequest& request,
                                                             const ProgressFn& progress,
                                                             bool may_restart) {
  const auto& dest = request.dest;
  if (dest.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(io_error(dest.parent_path(), ec));
  }
  Sha256 hasher;
  auto existing = hash_existing(dest, hasher);
  if (!existing) return std::unexpected(std::move(existing.error()));
  std::uint64_t offset = *existing;
  // Tells whether the part is worth comparing with the digest. For a listed size of 1000, a part
  // of 1000 bytes is and one of 400 is not; with no listed size, any part that is not empty is.
  const bool complete = request.size ? offset == *request.size : offset != 0;
  if (complete && to_hex(hasher.finalize()) == request.sha256) return dest;
  // A part of full length or more with the wrong digest has nothing left to fetch, so it is
  // dropped and the download begins at byte 0.
  if (request.size && offset >= *request.size) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    if (ec) return std::unexpected(io_error(dest, ec));
    offset = 0;
    hasher.reset();
  }

  std::optional<std::string> auth;
  if (request.credential) {
    auto a = request.credential->authorization();
    if (!a) return std::unexpected(std::move(a.error()));
    auth = std::move(*a);
  }

  pfs::UniqueFd out;
  std::uint64_t count = 0;
  bool restart = false;
  // A body past this is not the archive, whatever the server says: it is stopped there.
  const std::uint64_t limit =
      !request.size ? request.max_unsized
      : *request.size > std::numeric_limits<std::uint64_t>::max() - kDownloadSlack
          ? std::numeric_limits<std::uint64_t>::max()
          : *request.size + kDownloadSlack;
  // Separates an oversized body from other transfer failures: only the former deletes the part
  // file, the latter leave it for a later resume.
  bool too_large = false;
  const auto past_limit = [&] {
    too_large = true;
    return KivError::Network{
        url_without_query(request.url),
        request.size ? fmt::format("the server sent more than the listed {} bytes; the download "
                                   "was stopped and its part file removed",
                                   *request.size)
                     : fmt::format("the server sent more than {} bytes and the listing gives no "
                                   "size; the download was stopped and its part file removed",
                                   request.max_unsized)};
  };
  // This and the sink capture locals by reference, which holds because one_hop blocks the calling
  // thread until the transfer is settled.
  const HopHeadDecision decide =
      [&](const http::TransferLoop::Head& head) -> std::expected<bool, KivError> {
    const long status = head.status;
    // A length announced past the limit is refused before anything is written.
    if ((status == 200 || (status == 206 && offset != 0)) && head.content_length) {
      // The length of a 206 covers only the remaining bytes, so those on disk are added to it.
      const std::uint64_t start = status == 206 ? offset : 0;
      // Written as a subtraction so that a huge announced length cannot overflow. A listed size of
      // 1000 gives a limit of 1049576; with 400 bytes on disk, a 206 may announce at most 1049176.
      if (start > limit || *head.content_length > limit - start) {
        return std::unexpected(past_limit());
      }
    }
    // A 200 carries the whole archive even if a range was asked for, so the file is truncated and
    // the hash of the old bytes is discarded with it.
    if (status == 200) {
      auto fd = open_part(dest, O_WRONLY | O_CREAT | O_TRUNC);
      if (!fd) return std::unexpected(std::move(fd.error()));
      out = std::move(*fd);
      hasher.reset();
      count = 0;
      return true;
    }
    // Accepted only if a Range was sent. The hasher is not reset here: it already holds the bytes
    // that the new ones are appended to.
    if (status == 206 && offset != 0) {
      auto fd = open_part(dest, O_WRONLY | O_APPEND);
      if (!fd) return std::unexpected(std::move(fd.error()));
      out = std::move(*fd);
      count = offset;
      return true;
    }
    if (status == 416 && offset != 0) restart = true;
    return false;
  };
  const HopSink sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, KivError> {
    // The first test protects the subtraction: without a listed size, a part left on disk may
    // already be longer than the limit.
    if (count > limit || bytes.size() > limit - count) return std::unexpected(past_limit());
    hasher.update(bytes);
    if (!pfs::write_all(out.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                    bytes.size()))) {
      return std::unexpected(io_error(dest, errno));
    }
    count += bytes.size();
    if (progress) progress(count, request.size);
    return {};
  };

  auto final = get_following_redirects(loop, request, auth, offset, decide, sink);
  // The 401 body was not taken, so file, hasher and offset are unchanged and the same request can
  // be repeated with the new value. If the renewal yields none, the 401 stands and is reported
  // below.
  if (final && final->status == 401 && request.credential && !final->body_taken) {
    auto renewed = request.credential->refresh_authorization();
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    if (*renewed) final = get_following_redirects(loop, request, *renewed, offset, decide, sink);
  }
  if (!final) {
    if (too_large) {
      // Closed before its name is removed.
      out.reset();
      std::error_code ec;
      std::filesystem::remove(dest, ec);
    }
    return std::unexpected(std::move(final.error()));
  }
  // The server rejected the offset, so the part is useless. With the file gone, the second attempt
  // finds offset 0 and sends no Range.
  if (restart) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    if (ec) return std::unexpected(io_error(dest, ec));
    if (may_restart) return download_once(loop, request, progress, false);
  }
  if (!final->body_taken) {
    return std::unexpected(KivError::Http{url_without_query(final->url),
                                          static_cast<std::uint16_t>(final->status),
                                          summarize_body(final->error_body)});
  }
  // Write errors may surface only at fsync or close, so both must succeed before the file is
  // reported as complete.
  if (::fsync(out.get()) != 0 || out.close() != 0) return std::unexpected(io_error(dest, errno));
  const auto got = to_hex(hasher.finalize());
  // The digest covers resumed and new bytes alike. A mismatch removes the file, or the next run
  // would build on bad bytes.
  if (got != request.sha256) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
    return std::unexpected(
        KivError::Sha256Mismatch{url_without_query(request.url), request.sha256, got});
  }
  return dest;
}

}  // namespace

// The name depends only on package and version, which is how a later run finds the part to resume:
// "foo" and "1.2.0" give ".kiv-foo_1.2.0.zip.part".
std::filesystem::path download_part_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view version) {
  return folder / fmt::format(".kiv-{}_{}.zip.part", name, version);
}

std::expected<std::filesystem::path, KivError> download_to_file(http::TransferLoop& loop,
                                                                const DownloadRequest& request,
                                                                const ProgressFn& progress) {
  return download_once(loop, request, progress, true);
}

}  // namespace kiv
