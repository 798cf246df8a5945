/*
 * Keeps one download on disk and hands it back only while it still looks like what was written.
 * create() makes the folder and the file, append() writes and adds to size_, and finish_writing()
 * closes the writer before the reading starts. head(), read_all() and map() each begin with
 * open(), which compares the file on disk with size_. That check covers type and length, not
 * content.
 */
#include "self_update/build_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/fs/free_space.hpp"

namespace orvane::self_update {

namespace fs = platform::fs;

namespace {

constexpr std::size_t kPiece = 1024 * 1024;

UpdaterError io_error(int err) {
  return updater_error(platform::os_error_text(err));
}

UpdaterError changed() {
  return updater_error(
      "The downloaded update's file was changed or removed since it was downloaded.");
}

}  // namespace

// The source is left with null and 0, so its destructor skips munmap and the pages are unmapped
// once.
MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::expected<BuildFile, UpdaterError> BuildFile::create(const std::filesystem::path& parent,
                                                         std::string_view name) {
  auto folder = PrivateFolder::make(parent);
  if (!folder) return std::unexpected(io_error(errno));
  auto path = folder->path() / name;
  // O_EXCL makes this fail if the name already exists, so the writer starts on a file made here.
  auto fd = fs::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd) return std::unexpected(io_error(errno));
  return BuildFile(std::move(*folder), std::move(path), std::move(fd));
}

bool BuildFile::append(std::span<const std::uint8_t> piece) {
  if (!fs::write_all(writer_.get(), {reinterpret_cast<const char*>(piece.data()), piece.size()}))
    return false;
  // Counted only after the whole piece is written. If a failed write left part of a piece behind,
  // the lengths differ and open() refuses the file.
  size_ += piece.size();
  return true;
}

bool BuildFile::finish_writing() {
  return !writer_ || writer_.close() == 0;
}

bool BuildFile::has_room_for(std::uint64_t total) const {
  const auto free = fs::free_space(path_);
  // Only the rest needs room: with total 100 and 60 written, 40 free bytes are enough. Testing
  // total <= size_ first keeps the unsigned subtraction from wrapping.
  return !free || total <= size_ || total - size_ <= *free;
}

std::expected<fs::UniqueFd, UpdaterError> BuildFile::open() const {
  // O_NONBLOCK keeps a named pipe put at this path from blocking the open; the S_ISREG test then
  // refuses it.
  auto fd = fs::open_file(path_, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(errno == ENOENT || errno == ELOOP ? changed() : io_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size_)
    return std::unexpected(changed());
  return fd;
}

std::expected<std::string, UpdaterError> BuildFile::head(std::size_t n) const {
  auto fd = open();
  if (!fd) return std::unexpected(fd.error());
  std::string out(std::min<std::uint64_t>(n, size_), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = fs::read_some(fd->get(), out.data() + got, out.size() - got);
    if (r < 0) return std::unexpected(io_error(errno));
    if (r == 0) return std::unexpected(changed());
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::expected<void, UpdaterError> BuildFile::read_all(
    const std::function<void(std::span<const std::uint8_t>)>& piece) const {
  auto fd = open();
  if (!fd) return std::unexpected(fd.error());
  // At least one byte, even for an empty file. The buffer is reused, so a piece is valid only
  // during its callback.
  std::vector<std::uint8_t> buf(std::min<std::uint64_t>(kPiece, std::max<std::uint64_t>(size_, 1)));
  std::uint64_t left = size_;
  while (left > 0) {
    const ssize_t r = fs::read_some(fd->get(), reinterpret_cast<char*>(buf.data()),
                                    std::min<std::uint64_t>(buf.size(), left));
    if (r < 0) return std::unexpected(io_error(errno));
    if (r == 0) return std::unexpected(changed());
    piece({buf.data(), static_cast<std::size_t>(r)});
    left -= static_cast<std::uint64_t>(r);
  }
  return {};
}

std::expected<MappedFile, UpdaterError> BuildFile::map() const {
  auto fd = open();
  if (!fd) return std::unexpected(fd.error());
  // mmap rejects a length of zero, so an empty file becomes an empty span without a mapping.
  if (size_ == 0) return MappedFile(nullptr, 0);
  void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (at == MAP_FAILED) return std::unexpected(io_error(errno));
  return MappedFile(static_cast<const std::uint8_t*>(at), size_);
}

}  // namespace orvane::self_update
