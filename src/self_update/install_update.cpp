#include "self_update/install_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/log/log.hpp"
#include "self_update/appimage_archive.hpp"
#include "self_update/install_package.hpp"
#include "self_update/temp_folders.hpp"
#include "self_update/update_download.hpp"

namespace orvane::self_update {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::self_update";

UpdaterError io_error(int err) {
  return updater_error(platform::os_error_text(err));
}

UpdaterError invalid_format() {
  return updater_error("invalid updater binary format");
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

// Copies what is left of `from` to `to`; false with errno set.
bool copy_all(int from, int to) {
  std::vector<char> buf(1024 * 1024);
  while (true) {
    const ssize_t n = platform::fs::read_some(from, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!platform::fs::write_all(to, {buf.data(), static_cast<std::size_t>(n)})) return false;
  }
}

// A hard link to the old AppImage in a private folder on the target's device, kept until the new
// file has replaced it: the old build stays reachable whatever happens to the target's name.
std::expected<PrivateFolder, UpdaterError> make_backup(const std::filesystem::path& target,
                                                       dev_t device) {
  for (const auto& parent : temp_folder_candidates(target)) {
    auto folder = PrivateFolder::make(parent);
    if (!folder) continue;
    struct stat st {};
    if (::stat(folder->path().c_str(), &st) != 0 || st.st_dev != device) continue;
    if (::chmod(folder->path().c_str(), 0700) != 0) return std::unexpected(io_error(errno));
    const auto backup = folder->path() / "current_app.AppImage";
    if (::link(target.c_str(), backup.c_str()) != 0) {
      if (errno == EXDEV || errno == EPERM || errno == EMLINK) continue;
      return std::unexpected(io_error(errno));
    }
    return std::move(*folder);
  }
  return std::unexpected(updater_error("temp directory is not on the same mount point as the app"));
}

std::expected<void, UpdaterError> install_appimage(const UpdateOffer& offer,
                                                   const BuildFile& build) {
  const auto& target = offer.updater.install_target;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(io_error(errno));

  auto head = build.head(4);
  if (!head) return std::unexpected(head.error());
  const bool compressed = starts_with_bytes(*head, "\x1f\x8b\x08");
  if (compressed) {
    log::debug(kLog, "extracting AppImage");
  } else if (build.size() >= 53 && starts_with_bytes(*head,
                                                     "\x7f"
                                                     "ELF")) {
    log::debug(kLog, "rewriting AppImage");
  } else {
    log::error(kLog, "the update is neither an AppImage nor a compressed AppImage");
    return std::unexpected(invalid_format());
  }
  auto source = build.open();
  if (!source) return std::unexpected(source.error());

  auto backup = make_backup(target, st.st_dev);
  if (!backup) return std::unexpected(backup.error());
  // A new file beside the target, flushed, with the old mode, renamed over it: the target is
  // the old build or the new one at every moment, never missing or partly written. The new
  // file is copied (or unpacked) from the downloaded one as it is written.
  std::optional<std::string> unpacking;
  bool found = true;
  const auto fill = [&](int out) {
    if (!compressed) return copy_all(source->get(), out);
    auto taken = appimage_from_tar_gz(source->get(), kMaxUpdateBytes, out);
    if (!taken) {
      unpacking = taken.error();
    } else if (!*taken) {
      found = false;
    }
    if (unpacking || !found) errno = EINVAL;
    return taken && *taken;
  };
  if (auto written = platform::fs::write_file_atomic(target, fill, st.st_mode & 07777, true);
      !written) {
    if (!found)
      return std::unexpected(
          updater_error("binary for the current target not found in the archive"));
    if (unpacking) return std::unexpected(updater_error(*unpacking));
    return std::unexpected(updater_error(written.error().cause));
  }
  return {};
}

}  // namespace

std::optional<std::string> cannot_install_reason(const Updater& updater) {
  // Without a record of how it was packaged, only a launcher the AppImage runtime started knows
  // that its file is an AppImage; our own executable is never overwritten on a guess.
  if (updater.bundle_type || updater.target_from_appimage) return std::nullopt;
  return "This launcher was not started from an AppImage and does not know how it was "
         "installed, so it cannot update itself. Install the new version from the Orvane website.";
}

std::expected<void, UpdaterError> install_update(const UpdateOffer& offer, const BuildFile& build,
                                                 const platform::hash::Digest32& verified_sha256) {
  if (auto reason = cannot_install_reason(offer.updater))
    return std::unexpected(updater_error(std::move(*reason)));
  const auto type = offer.updater.bundle_type;
  if (type == BundleType::deb) {
    auto head = build.head(21);
    if (!head) return std::unexpected(head.error());
    if (head->size() <= 20 || !starts_with_bytes(*head, "!<arch>\ndebian-binary")) {
      log::warn(kLog, "update is not a valid deb package");
      return std::unexpected(invalid_format());
    }
    return install_package(offer, build, verified_sha256, BundleType::deb);
  }
  if (type == BundleType::rpm) {
    auto head = build.head(4);
    if (!head) return std::unexpected(head.error());
    if (build.size() < 97 || !starts_with_bytes(*head, "\xed\xab\xee\xdb"))
      return std::unexpected(invalid_format());
    return install_package(offer, build, verified_sha256, BundleType::rpm);
  }
  return install_appimage(offer, build);
}

}  // namespace orvane::self_update
