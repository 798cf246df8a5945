#include "updates/run_failure_message.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/error/os_reason.hpp"
#include "platform/text/byte_size.hpp"
#include "platform/text/utf8.hpp"
#include "updates/quarantine_message.hpp"

namespace orvane::updates {

namespace {

bool is(const std::error_code& ec, int value) {
  return ec.category() == std::generic_category() && ec.value() == value;
}

bool disk_full(const std::error_code& ec) {
  return is(ec, ENOSPC) || is(ec, EDQUOT);
}

// A write the folder refuses, as opposed to a file another program holds.
bool refused_write(const std::error_code& ec) {
  for (int e : {EACCES, EPERM, ELOOP, ENOTDIR, EISDIR, ENAMETOOLONG, EINVAL, EROFS}) {
    if (is(ec, e)) return true;
  }
  return false;
}

// The disk itself failed (or went away), as opposed to refusing or filling up.
bool disk_failed(const std::error_code& ec) {
  for (int e : {EIO, EUCLEAN, ENXIO, ENODEV}) {
    if (is(ec, e)) return true;
  }
  return false;
}

// " and N more" after the first of `count` files.
std::string and_more(std::size_t count) {
  return count >= 2 ? fmt::format(" and {} more", count - 1) : "";
}

// How long the run waited for a byte, in the words a player reads.
std::string wait_text(std::uint32_t seconds) {
  if (seconds >= 120 && seconds % 60 == 0) return fmt::format("{} minutes", seconds / 60);
  return seconds == 1 ? "1 second" : fmt::format("{} seconds", seconds);
}

// Where the room the install's part files take is got back: the game page's discard.
std::string staged_room(const quarn::DiskRoom& room) {
  if (room.staged == 0) return "";
  return fmt::format(
      " The files downloaded so far take {}: \"Discard downloaded files\" on the game's page "
      "gives that room back.",
      platform::text::byte_size(room.staged));
}

std::string describe_full_disk(const quarn::ContentError& error, const std::string& dir) {
  namespace text = platform::text;
  const auto& room = error.room();
  if (room && room->filled_during_run && room->free > 0 && room->free >= room->needed) {
    // The disk said it was full, and its figures deny it: what it ran out of is told instead.
    if (room->free_files == 0u) {
      return fmt::format(
          "The disk can't take more files: installing into {} needs new files, and its file "
          "system has no room left for them although {} is free. Remove some files from that "
          "disk, then resume the install.",
          dir, text::byte_size(room->free));
    }
    const std::string needs = room->needed == 0 ? std::string()
                                                : fmt::format(" and the install needs {} more",
                                                              text::byte_size(room->needed));
    return fmt::format(
        "The disk refused a write as full while installing into {}, although {} is free{}. Check "
        "the disk and any quota on it, then resume the install.",
        dir, text::byte_size(room->free), needs);
  }
  if (room && room->filled_during_run) {
    if (room->needed <= room->free) {
      // Nothing free, and nothing the count of the files still to write names.
      return fmt::format(
          "The disk is full: {} is free, and installing into {} needs a little more room to put "
          "the files it has downloaded in place. Free some space, then resume the install.{}",
          text::byte_size(room->free), dir, staged_room(*room));
    }
    return fmt::format(
        "The disk is full: installing into {} still needs {} and {} is free. Free {} more, then "
        "resume the install.{}",
        dir, text::byte_size(room->needed), text::byte_size(room->free),
        text::byte_size(room->needed - room->free), staged_room(*room));
  }
  if (room) {
    const std::uint64_t more = room->needed > room->free ? room->needed - room->free : 0;
    // Beside files downloaded before, what is left to write; otherwise the whole of it.
    return fmt::format(
        "Not enough disk space to install into {}: the install {} and {} is free. Free {} more, "
        "then try again.{}",
        dir,
        room->staged == 0 ? fmt::format("needs {} in all", text::byte_size(room->needed))
                          : fmt::format("still needs {}", text::byte_size(room->needed)),
        text::byte_size(room->free), text::byte_size(more), staged_room(*room));
  }
  // A write the run had not counted on (its state file, say): the reason in words.
  return fmt::format("Not enough disk space to install into {}: {}. Free some space, then try again.",
                     dir, platform::os_reason(error.io_error()));
}

}  // namespace

std::string describe_run_failure(const quarn::ContentError& error,
                                 const std::filesystem::path& install_dir) {
  const std::string dir = platform::text::to_utf8_lossy(install_dir.native());
  if (error.kind() == quarn::ContentError::Kind::io) {
    const std::error_code& ec = error.io_error();
    if (disk_full(ec)) return describe_full_disk(error, dir);
    if (is(ec, EROFS)) {
      return fmt::format("install directory {} exists but is not writable: {}", dir,
                         platform::os_error_text(ec));
    }
    // The engine's own words for a path the system cannot take in this folder, or for what of
    // the player's stands where the new version puts a file or a folder.
    if ((is(ec, ENAMETOOLONG) || is(ec, EEXIST) || is(ec, ENOTEMPTY)) &&
        error.detail() != platform::os_error_text(ec))
      return error.detail();
    if (disk_failed(ec)) {
      return fmt::format(
          "The disk failed while the launcher wrote in {} ({}). Check the disk, "
          "then try again.",
          dir, error.detail());
    }
    if (refused_write(ec)) {
      return fmt::format(
          "Couldn't write in {} ({}). The install folder does not let the launcher write there: "
          "check its permissions, then choose Repair.",
          dir, error.detail());
    }
  }
  if (error.kind() == quarn::ContentError::Kind::download_stalled) {
    return fmt::format(
        "Can't reach the download server: nothing has arrived for {}, so the download stopped. "
        "What was downloaded is kept: check your connection, then try again.",
        wait_text(error.stalled_seconds()));
  }
  if (error.kind() == quarn::ContentError::Kind::quarantined) {
    const auto& files = error.files();
    // The store's own copy is at fault, not another program or the folder.
    const auto damaged =
        std::find_if(files.begin(), files.end(), [](const auto& f) { return f.damaged_build; });
    if (damaged != files.end()) {
      const std::size_t count = static_cast<std::size_t>(
          std::count_if(files.begin(), files.end(), [](const auto& f) { return f.damaged_build; }));
      const std::string more = and_more(count);
      return fmt::format(
          "Couldn't install {} ({}){}: the store's copy of the game does not match its own file "
          "list, so the launcher did not put it in place. Please try again. Contact support if "
          "this keeps happening.",
          damaged->path, damaged->error, more);
    }
    const auto all = [&](auto test) {
      return !files.empty() && std::all_of(files.begin(), files.end(), test);
    };
    if (all([](const auto& f) { return disk_failed(f.io); })) {
      return fmt::format(
          "The disk failed while the launcher wrote {} ({}){} in {}. Check the "
          "disk, then try again.",
          files[0].path, platform::os_error_text(files[0].io), and_more(files.size()), dir);
    }
    if (all([](const auto& f) { return refused_write(f.io); })) {
      return fmt::format(
          "Couldn't write {} ({}){} in {}. The install folder does not let the launcher write "
          "there: check its permissions, then choose Repair.",
          files[0].path, platform::os_error_text(files[0].io), and_more(files.size()), dir);
    }
    // A file whose download failed: the server, not a program holding the file.
    const auto download =
        std::find_if(files.begin(), files.end(), [](const auto& f) { return !f.io; });
    if (download != files.end()) {
      const std::size_t count = static_cast<std::size_t>(
          std::count_if(files.begin(), files.end(), [](const auto& f) { return !f.io; }));
      return fmt::format(
          "Couldn't download {} ({}){}: the download server did not send it after several tries. "
          "What was downloaded is kept: check your connection, then try again.",
          download->path, download->error, and_more(count));
    }
    return format_quarantine_message(files);
  }
  return fmt::format("updater.update: {}", error.message());
}

}  // namespace orvane::updates
