#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/text/text_store.hpp"

namespace orvane::platform::zip {

struct ZipError {
  enum class Kind {
    format,     // not a zip, or a damaged directory or header
    io,         // reading the file failed; `message` is the system's text
    crc,        // the data does not match its CRC-32
    too_large,  // the data goes on past its declared size
    unsupported,
  };
  Kind kind;
  std::string message;
};

// One central-directory record. The name is UTF-8: a name that is not valid UTF-8 (and not
// flagged as UTF-8) is read as code page 437, the format's legacy encoding. NUL bytes stay in it.
// The name's text belongs to the reader and lives as long as it does.
struct ZipEntry {
  std::string_view name;
  // Why the stored name cannot be decoded (one flagged as UTF-8 that is not), or empty; `name`
  // then holds it with its faults replaced, for messages only.
  std::string_view name_error;
  std::uint16_t made_by = 0;  // high byte: the host system (0 MS-DOS, 3 Unix)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint64_t local_offset = 0;

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  // The Unix mode in the high 16 bits of the attributes; none for MS-DOS hosts and zero attributes.
  std::optional<std::uint32_t> unix_mode() const {
    if ((made_by >> 8) == 0 || external_attributes == 0) return std::nullopt;
    return external_attributes >> 16;
  }
  bool is_symlink() const {
    const auto mode = unix_mode();
    return mode && (*mode & 0170000) == 0120000;
  }
};

class ZipReader;

// The data of one entry, inflated as it is read; the CRC-32 is checked when the end is reached.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();
  // Up to out.size() bytes; 0 at the end once the data matched its CRC.
  std::expected<std::size_t, ZipError> read(std::span<char> out);

 private:
  friend class ZipReader;
  EntryReader();
  struct State;
  std::unique_ptr<State> state_;
};

// Reads a zip archive's central directory (ZIP64 included) and its entries' stored and deflate
// data, with positioned reads on one descriptor.
class ZipReader {
 public:
  static std::expected<ZipReader, ZipError> open(fs::UniqueFd fd);
  ZipReader(ZipReader&&) noexcept = default;
  ZipReader& operator=(ZipReader&&) noexcept = default;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::expected<EntryReader, ZipError> open_entry(std::size_t index) const;
  // The first entry whose stored name is exactly `name` (an entry whose name cannot be decoded
  // has no name to match).
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  ZipReader() = default;
  std::shared_ptr<fs::UniqueFd> fd_;
  std::uint64_t file_size_ = 0;
  std::vector<ZipEntry> entries_;
  text::TextStore names_;  // the entries' names
};

// A name in code page 437, as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace orvane::platform::zip
