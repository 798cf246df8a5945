/*
 * Downloads the installer over a chain of checked redirects and puts it in place only once it has
 * been verified. Each hop decides from the reply's head whether to keep the body; a kept body goes
 * to the part file, the hash and the byte count together. The Writing record carries that state
 * from the hop callbacks through the final checks to the cleanup. The old installer is replaced by
 * the closing rename, so each check has to come before it.
 */
#include "kiv-core/accelerator/installer_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/download/http_hop.hpp"
#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/url/url.hpp"

namespace kiv::accelerator {

namespace {

namespace http = orvane::platform::http;
namespace pfs = orvane::platform::fs;
using orvane::platform::hash::Sha256;
using orvane::platform::hash::to_hex;

KivError not_official(std::string_view url) {
  return KivError::Refused{
      fmt::format("{} is not on Unity's download host ({})", url, accelerator_download_host())};
}

// The part file, written only by this download: whatever was at its name goes first, and the
// new file is created without following a link planted there.
std::expected<pfs::UniqueFd, KivError> create_part(const std::filesystem::path& part) {
  // O_EXCL refuses an existing name, so a leftover part file would block the open; it also makes
  // the open fail if something takes the name again after this removal.
  if (auto removed = remove_path(part); !removed) return std::unexpected(removed.error());
  auto fd = pfs::open_file(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(io_error(part, errno));
  return fd;
}

// One download in flight: the part file, its running count and hash.
struct Writing {
  // Empty until fetch has named it, which tells the cleanup whether there can be anything to
  // remove.
  std::filesystem::path part;
  pfs::UniqueFd fd;
  std::uint64_t done = 0;
  // None when the reply sent no Content-Length.
  std::optional<std::uint64_t> total;
  // Fed with the same pieces as the file, so the digest needs no second read.
  Sha256 hasher;
};

std::string stopped_at(const Writing& w) {
  return fmt::format("the download stopped at {} of {} bytes", w.done, w.total.value_or(0));
}

// One GET. A final 2xx head opens the part file and its body streams into it on the loop's
// thread; another head's body is not kept.
std::expected<Hop, KivError> get_once(http::TransferLoop& loop, const std::string& url, Writing& w,
                                      const InstallerProgress& progress) {
  const HopHeadDecision decide =
      [&w](const http::TransferLoop::Head& head) -> std::expected<bool, KivError> {
    // Redirects and error replies must not touch the part file; fetch handles them from the status
    // and the location.
    if (head.status < 200 || head.status > 299) return false;
    w.total = head.content_length;
    auto fd = create_part(w.part);
    if (!fd) return std::unexpected(std::move(fd.error()));
    w.fd = std::move(*fd);
    return true;
  };
  const HopSink sink =
      [&w, &progress](std::span<const std::uint8_t> bytes) -> std::expected<void, KivError> {
    // Written first, then hashed and counted, so the digest and the count never include a piece
    // whose write failed.
    if (!pfs::write_all(w.fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                     bytes.size()))) {
      return std::unexpected(io_error(w.part, errno));
    }
    w.hasher.update(bytes);
    w.done += bytes.size();
    if (progress) progress(w.done, w.total);
    return {};
  };
  auto hop = one_hop(loop, {url, {}, url, url}, decide, sink);
  // A connection lost in the body is told by how far it got.
  if (!hop && hop.error().is<KivError::Network>() && w.fd && w.total && w.done != *w.total)
    return std::unexpected(network_error(url, stopped_at(w)));
  return hop;
}

std::expected<FetchedInstaller, KivError> fetch(const InstallerSource& source,
                                                const std::filesystem::path& folder,
                                                const InstallerProgress& progress,
                                                const InstallerTimeouts& timeouts, Writing& w) {
  if (!is_official_download_url(source.url)) return std::unexpected(not_official(source.url));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(folder, ec));
  const auto target = folder / installer_file_name(source.url);
  // In the same folder as the target, so the rename stays within one file system and replaces the
  // old file in a single step.
  w.part = folder / (installer_file_name(source.url) + ".part");

  http::TransferLoop::Options o;
  o.user_agent = kiv_user_agent();
  o.connect_timeout = timeouts.connect;
  o.read_timeout = timeouts.stall;
  auto loop = http::TransferLoop::create(std::move(o));
  if (!loop) return std::unexpected(network_error(source.url, loop.error().message));

  // Every hop is checked like the first address: this file is run as root.
  std::string url = source.url;
  // The count starts at 0 and a redirect is refused at 5, so at most five redirects are followed,
  // in six requests.
  for (int hops = 0;; ++hops) {
    auto hop = get_once(**loop, url, w, progress);
    if (!hop) return std::unexpected(std::move(hop.error()));
    // The only way out of the loop without an error, which is why the steps below can count on an
    // open part file.
    if (hop->final.body_taken) break;
    if (!hop->location)
      return std::unexpected(
          KivError::Http{url, static_cast<std::uint16_t>(hop->final.status), ""});
    if (hops == kMaxInstallerRedirects)
      return std::unexpected(network_error(source.url, "too many redirects"));
    // A location may be relative, so it is resolved against the current address, and the host
    // check below sees the full result.
    auto next = orvane::platform::url::resolve(url, *hop->location);
    if (!next) return std::unexpected(network_error(url, next.error()));
    if (!is_official_download_url(*next)) return std::unexpected(not_official(*next));
    url = std::move(*next);
  }

  // The data must be on disk before the rename; otherwise a crash could leave the installer's name
  // on an incomplete file.
  if (::fsync(w.fd.get()) != 0) return std::unexpected(io_error(w.part, errno));
  // Skipped when no Content-Length was sent; the source's own size and digest, if given, are then
  // the remaining checks.
  if (w.total && w.done != *w.total) return std::unexpected(network_error(url, stopped_at(w)));
  const std::string digest = to_hex(w.hasher.finalize());
  // Compared before the digest, so a file of the wrong length is reported by its size and not as a
  // hash mismatch.
  if (source.size && w.done != *source.size) {
    return std::unexpected(network_error(
        url, fmt::format("the installer has {} bytes, not the expected {}", w.done, *source.size)));
  }
  // A plain text comparison, so the expected digest must be in lower case or a correct file is
  // refused.
  if (source.sha256 && digest != *source.sha256) {
    return std::unexpected(KivError::Sha256Mismatch{url, *source.sha256, digest});
  }
  // Executable before it takes the installer's name, so the shown command works as pasted.
  if (::fchmod(w.fd.get(), 0755) != 0) return std::unexpected(io_error(w.part, errno));
  // Closing can still report a write error, so it is checked while the earlier installer is in
  // place.
  if (w.fd.close() != 0) return std::unexpected(io_error(w.part, errno));
  if (::rename(w.part.c_str(), target.c_str()) != 0)
    return std::unexpected(io_error(target, errno));
  // Syncs the folder entry, since the fsync above covered the file's contents and not its new
  // name.
  pfs::sync_dir(folder);
  FetchedInstaller out;
  out.path = target;
  out.bytes = w.done;
  out.sha256 = digest;
  return out;
}

}  // namespace

std::expected<FetchedInstaller, KivError> fetch_installer(const InstallerSource& source,
                                                          const std::filesystem::path& folder,
                                                          const InstallerProgress& progress,
                                                          const InstallerTimeouts& timeouts) {
  // Owned here and not in fetch, so the part file's name and descriptor are still at hand after
  // any of its early returns.
  Writing w;
  auto result = fetch(source, folder, progress, timeouts, w);
  if (result) return std::move(*result);
  // A failed download leaves no part file behind: only a whole, checked file is ever kept.
  w.fd.reset();
  // Errors of the cleanup are dropped so that the caller gets the reason the download failed. The
  // status is taken without following links, and only a regular file is removed. A part file left
  // by an earlier run goes too, even when this one failed before opening its own.
  std::error_code ec;
  if (!w.part.empty() &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(w.part, ec)))
    std::filesystem::remove(w.part, ec);
  return std::unexpected(std::move(result.error()));
}

// Reads through a fixed 64 KiB buffer, so memory use does not grow with the file.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  auto fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(path, errno).message());
  Sha256 hasher;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const auto n = pfs::read_some(fd.get(), buffer.data(), buffer.size());
    // A negative count is a read error and zero is the end of the file; an empty file therefore
    // gives the digest of no bytes.
    if (n < 0) return std::unexpected(io_error(path, errno).message());
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return to_hex(hasher.finalize());
}

}  // namespace kiv::accelerator
