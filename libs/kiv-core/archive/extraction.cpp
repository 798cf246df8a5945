/*
 * Unpacks a package archive to disk, or reads one of its entries into memory, without relying on
 * the sizes the archive declares. Both ways open the archive through open_archive and read up to
 * one byte more than declared, so that excess data shows itself. Extraction handles entries in
 * stored order and notes what it wrote in a Written, whose flush comes last. When an entry fails,
 * its own partial file is removed, but files from earlier entries stay for the caller to deal
 * with.
 */
#include "kiv-core/archive/extraction.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include "kiv-core/archive/entry_path.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/zip/zip_reader.hpp"

namespace kiv {

namespace zip = orvane::platform::zip;
namespace pfs = orvane::platform::fs;

namespace {

// The limits in bytes: 2 GiB for one entry and 20 GiB for everything extracted.
constexpr std::uint64_t kMaxEntry = std::uint64_t{1} << 31;
constexpr std::uint64_t kMaxTotal = std::uint64_t{20} << 30;

std::expected<zip::ZipReader, KivError> open_archive(const std::filesystem::path& archive) {
  auto fd = pfs::open_file(archive, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(archive, errno));
  auto reader = zip::ZipReader::open(std::move(fd));
  if (!reader) {
    return std::unexpected(KivError::Refused{
        fmt::format("{}: not a readable zip: {}", archive.string(), reader.error().message)});
  }
  return std::move(*reader);
}

KivError invalid(const std::filesystem::path& archive, Reason reason) {
  return KivError::Invalid{archive.string(), {std::move(reason)}};
}

KivError zip_io_error(const std::filesystem::path& path, const zip::ZipError& e) {
  return KivError::Io{path, e.message};
}

// What an extraction wrote, to be flushed before its tree is put in place.
struct Written {
  std::filesystem::path destination;
  std::vector<std::filesystem::path> files;
  std::set<std::filesystem::path> folders;

  // `folder` and each folder between it and the destination, which is one of them.
  void note_folder(std::filesystem::path folder) {
    // Stops at the first folder already noted, since its parents were noted with it. For
    // destination "d", the folder "d/a/b" adds "d/a/b" and "d/a", and the line after the loop adds
    // "d".
    while (folder != destination && folder.has_relative_path() && folders.insert(folder).second)
      folder = folder.parent_path();
    folders.insert(destination);
  }

  // Each file, then each folder: the rename that puts the tree in place never names bytes or
  // entries that are not on the disk. The files' writeback began as each was finished, so most
  // of their bytes are there already. Fails naming the file or folder whose flush failed.
  std::expected<void, KivError> flush() const {
    for (const auto& f : files) {
      const auto fd = pfs::open_file(f, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (!fd || ::fdatasync(fd.get()) != 0) return std::unexpected(io_error(f, errno));
    }
    // The set sorts a folder before what lies in it, so walking it backwards flushes "d/a/b"
    // before "d/a" and "d/a" before "d".
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (!pfs::sync_dir(*it)) return std::unexpected(io_error(*it, errno));
    }
    return {};
  }
};

}  // namespace

std::expected<void, KivError> extract_package_zip(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination) {
  auto reader = open_archive(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::uint64_t total = 0;
  std::vector<char> buffer(64 * 1024);
  Written written{destination, {}, {}};
  written.note_folder(destination);
  const auto& entries = reader->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (!entry.name_error.empty()) {
      return std::unexpected(KivError::Refused{
          fmt::format("{}: entry {}: {}", archive.string(), i, entry.name_error)});
    }
    auto segments = normalize_entry_path(entry.name);
    if (!segments) return std::unexpected(invalid(archive, std::move(segments.error())));
    // A name such as "./" has no segments left and stands for the destination itself, so there is
    // nothing to write.
    if (segments->empty()) continue;
    if (entry.is_symlink()) {
      return std::unexpected(invalid(
          archive, Reason{ReasonCode::symlink, std::string(entry.name), "entry is a symlink"}));
    }
    auto target = destination;
    // Normalizing left no segment with a slash, a ':' or the value "..", so each append goes
    // exactly one level down and cannot replace the path built so far.
    for (const auto& s : *segments) target /= s;
    std::error_code ec;
    if (entry.is_directory()) {
      std::filesystem::create_directories(target, ec);
      if (ec) return std::unexpected(io_error(target, ec));
      written.note_folder(target);
      continue;
    }
    const auto too_large = [&] {
      return invalid(archive,
                     Reason{ReasonCode::entry_too_large, std::string(entry.name),
                            "the entry expands past its declared size or the archive's limits"});
    };
    // An entry whose declared size is already too big is refused before its stream is opened or a
    // file is created.
    if (entry.size > kMaxEntry) return std::unexpected(too_large());
    auto stream = reader->open_entry(i);
    if (!stream) {
      return std::unexpected(KivError::Refused{
          fmt::format("{}: entry {}: {}", archive.string(), i, stream.error().message)});
    }
    const auto parent = target.parent_path();
    // A zip need not hold entries for its folders, so the file's parents are made here.
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_error(parent, ec));
    written.note_folder(parent);
    // O_NOFOLLOW makes the open fail when the target's last component is a symlink. An existing
    // regular file is truncated, so of two entries with the same path the later one wins.
    auto out = pfs::open_file(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (!out) return std::unexpected(io_error(target, errno));
    // Closes the file before deleting it. It may change errno, so a caller that reports errno
    // saves it first.
    const auto discard = [&] {
      out.reset();
      std::filesystem::remove(target, ec);
    };
    std::uint64_t copied = 0;
    // With 100 bytes declared, the loop may take up to 101. Reaching 101 proves that the entry is
    // larger than it says, without inflating the rest.
    const std::uint64_t limit = entry.size + 1;
    bool over = false;
    while (copied < limit) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
      auto n = stream->read(std::span(buffer.data(), want));
      if (!n) {
        if (n.error().kind == zip::ZipError::Kind::too_large) {
          // The reader can notice the excess itself. That is noted rather than returned as an I/O
          // error, so both ways of finding it give the same reason.
          over = true;
          break;
        }
        discard();
        return std::unexpected(zip_io_error(target, n.error()));
      }
      if (*n == 0) break;
      if (!pfs::write_all(out.get(), std::string_view(buffer.data(), *n))) {
        const int err = errno;
        discard();
        return std::unexpected(io_error(target, err));
      }
      copied += *n;
    }
    // Setting the count to declared plus one lets the single test below catch this case too.
    if (over) copied = limit;
    // Adds the bytes really copied, not the declared size, and stays at the maximum instead of
    // wrapping.
    total = copied > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + copied;
    if (copied > entry.size || total > kMaxTotal) {
      discard();
      return std::unexpected(too_large());
    }
    // Its bytes start toward the disk now; the flush at the end waits for them.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Closing can report a write error that the writes themselves did not, so a failure here also
    // removes the file.
    if (out.close() != 0) {
      const int err = errno;
      std::filesystem::remove(target, ec);
      return std::unexpected(io_error(target, err));
    }
    // Only a file that was completely written and closed is listed for the flush.
    written.files.push_back(target);
  }
  return written.flush();
}

std::expected<std::optional<std::string>, KivError> read_package_zip_entry(
    const std::filesystem::path& archive, std::string_view name) {
  auto reader = open_archive(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const auto index = reader->find(name);
  // A missing entry is a success holding an empty optional, which callers must tell apart from an
  // error.
  if (!index) return std::optional<std::string>();
  const std::uint64_t declared = reader->entries()[*index].size;
  // This comes before the buffer is allocated, so a declared size cannot ask for more than the
  // limit plus one byte.
  if (declared > kMaxReadEntryBytes) {
    return std::unexpected(KivError::Refused{fmt::format(
        "{}: {} is larger than {} MiB", archive.string(), name, kMaxReadEntryBytes >> 20)});
  }
  auto stream = reader->open_entry(*index);
  if (!stream) {
    return std::unexpected(
        KivError::Refused{fmt::format("{}: {}", archive.string(), stream.error().message)});
  }
  // One byte more than declared is room enough to see a lie.
  const auto limit = static_cast<std::size_t>(declared) + 1;
  std::string out(limit, '\0');
  std::size_t got = 0;
  // The buffer is one byte longer than declared, so after the last expected byte the loop reads
  // once more and normally gets 0, the end of the stream.
  while (got < limit) {
    auto n = stream->read(std::span(out.data() + got, limit - got));
    if (!n && n.error().kind != orvane::platform::zip::ZipError::Kind::too_large)
      return std::unexpected(zip_io_error(archive, n.error()));
    if (!n) {
      // Excess found by the reader is turned into a full buffer, so `got > declared` holds and the
      // refusal below covers it.
      got = limit;
      break;
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got > declared) {
    return std::unexpected(KivError::Refused{
        fmt::format("{}: {} expands past its declared size", archive.string(), name)});
  }
  // Cuts off the unused tail, which includes at least the extra byte.
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace kiv
