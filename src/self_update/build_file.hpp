#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/fs/unique_fd.hpp"
#include "self_update/temp_folders.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// A whole file mapped read-only into memory: the pages come from the file as they are read, so
// holding it costs no heap, and the kernel may drop them again.
class MappedFile {
 public:
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  friend class BuildFile;
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A downloaded launcher build on disk: one file in a private folder (0700) of its own, which goes
// with this object. The download writes it once; afterwards it is only read, and every read
// checks that the file still has the length that was written.
class BuildFile {
 public:
  // A new, empty file named `name` in a private folder made in `parent`.
  static std::expected<BuildFile, UpdaterError> create(const std::filesystem::path& parent,
                                                       std::string_view name);

  BuildFile(BuildFile&&) noexcept = default;
  BuildFile& operator=(BuildFile&&) noexcept = default;

  // While downloading: appends a piece; false with errno set.
  bool append(std::span<const std::uint8_t> piece);
  // Ends the writing; false with errno set.
  bool finish_writing();
  // While writing: whether the file system has room for `total` bytes of file (as the space it
  // reports free to an unprivileged process); true when it cannot tell.
  bool has_room_for(std::uint64_t total) const;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Opened for reading, without following a link; refused when it is no longer the regular file
  // of the length written.
  std::expected<platform::fs::UniqueFd, UpdaterError> open() const;
  // Up to the first `n` bytes.
  std::expected<std::string, UpdaterError> head(std::size_t n) const;
  // The content in order, in pieces of at most 1 MiB.
  std::expected<void, UpdaterError> read_all(
      const std::function<void(std::span<const std::uint8_t>)>& piece) const;
  std::expected<MappedFile, UpdaterError> map() const;

 private:
  BuildFile(PrivateFolder folder, std::filesystem::path path, platform::fs::UniqueFd writer)
      : folder_(std::move(folder)), path_(std::move(path)), writer_(std::move(writer)) {}

  PrivateFolder folder_;
  std::filesystem::path path_;
  platform::fs::UniqueFd writer_;
  std::uint64_t size_ = 0;
};

}  // namespace orvane::self_update
