#include "self_update/install_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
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
                                                   std::string_view bytes) {
  const auto& target = offer.updater.install_target;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(io_error(errno));

  std::string extracted;
  std::string_view new_file;
  if (starts_with_bytes(bytes, "\x1f\x8b\x08")) {
    log::debug(kLog, "extracting AppImage");
    auto entry = appimage_from_tar_gz(bytes, kMaxUpdateBytes);
    if (!entry) return std::unexpected(updater_error(entry.error()));
    if (!*entry)
      return std::unexpected(
          updater_error("binary for the current target not found in the archive"));
    extracted = std::move(**entry);
    new_file = extracted;
  } else if (bytes.size() >= 53 && starts_with_bytes(bytes,
                                                     "\x7f"
                                                     "ELF")) {
    log::debug(kLog, "rewriting AppImage");
    new_file = bytes;
  } else {
    log::error(kLog, "the update is neither an AppImage nor a compressed AppImage");
    return std::unexpected(invalid_format());
  }

  auto backup = make_backup(target, st.st_dev);
  if (!backup) return std::unexpected(backup.error());
  // A new file beside the target, flushed, with the old mode, renamed over it: the target is
  // the old build or the new one at every moment, never missing or partly written.
  if (auto written = platform::fs::write_file_atomic(target, new_file, st.st_mode & 07777, true);
      !written) {
    return std::unexpected(updater_error(written.error().cause));
  }
  return {};
}

}  // namespace

std::expected<void, UpdaterError> install_update(const UpdateOffer& offer, std::string_view bytes) {
  const auto type = offer.updater.bundle_type;
  if (type == BundleType::deb) {
    if (bytes.size() <= 20 || !starts_with_bytes(bytes, "!<arch>\ndebian-binary")) {
      log::warn(kLog, "update is not a valid deb package");
      return std::unexpected(invalid_format());
    }
    return install_package(offer, bytes, "dpkg", "-i", "deb");
  }
  if (type == BundleType::rpm) {
    if (bytes.size() < 97 || !starts_with_bytes(bytes, "\xed\xab\xee\xdb"))
      return std::unexpected(invalid_format());
    return install_package(offer, bytes, "rpm", "-U", "rpm");
  }
  // Without a record of how it was packaged, only a launcher the AppImage runtime started knows
  // that its file is an AppImage; our own executable is never overwritten on a guess.
  if (!type && !offer.updater.target_from_appimage) {
    return std::unexpected(updater_error(
        "This launcher was not started from an AppImage and does not know how it was installed, "
        "so it cannot update itself. Install the new version from the Orvane website."));
  }
  return install_appimage(offer, bytes);
}

}  // namespace orvane::self_update
