/*
 * Reads ZIP archives from a file descriptor: ZipReader::open finds the end record at the tail of
 * the file, follows it to the central directory and turns its records into entries, and open_entry
 * hands out an EntryReader that streams one entry's bytes. Reads go through pread, which leaves
 * the descriptor's position alone, so the streams of one reader can share it. Sizes and the CRC
 * come from the central directory; the local header serves to find where the data begins. The CRC
 * verdict comes with the read after the last bytes, so a caller has to read until 0 or an error.
 */
#include "platform/zip/zip_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/text/utf8.hpp"

namespace orvane::platform::zip {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

// ZIP numbers are little-endian and may sit at odd addresses, so they are put together byte by
// byte: 0x50 0x4b reads as 0x4b50.
std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

ZipError format(std::string message) {
  return {ZipError::Kind::format, std::move(message)};
}
ZipError io(int errnum) {
  return {ZipError::Kind::io, std::strerror(errnum)};
}

// Reads exactly out.size() bytes at `offset`; false at a short file.
std::expected<bool, ZipError> pread_all(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io(errno));
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Unicode values for the bytes 0x80 to 0xFF, in order: byte 0x81 is index 1, 0x00FC.
constexpr std::array<char32_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The central directory, read in pieces through one buffer that holds a whole record: a large
// directory is never in memory at once.
class DirectoryStream {
 public:
  DirectoryStream(int fd, std::uint64_t offset, std::uint64_t size)
      : fd_(fd),
        next_(offset),
        left_(size),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

  // Makes `n` bytes from the current record on readable at at(); false when the directory ends
  // first.
  std::expected<bool, ZipError> fill(std::size_t n) {
    // When enough bytes are held already, nothing moves. Otherwise the unread rest slides to the
    // front and the buffer is topped up, which makes earlier at() pointers stale. n must not be
    // over kBufferSize, or the answer is false even with directory left to read.
    if (have_ - start_ >= n) return true;
    std::memmove(buffer_.get(), buffer_.get() + start_, have_ - start_);
    have_ -= start_;
    start_ = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize - have_, left_));
    if (want > 0) {
      auto ok = pread_all(fd_, next_, std::span(buffer_.get() + have_, want));
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) return std::unexpected(format("the central directory lies outside the file"));
      next_ += want;
      left_ -= want;
      have_ += want;
    }
    return have_ >= n;
  }
  const std::uint8_t* at() const { return buffer_.get() + start_; }
  // Must not pass what fill has made readable: fill subtracts start_ from have_, and the unsigned
  // result would wrap.
  void skip(std::size_t n) { start_ += n; }

 private:
  // The largest record: 46 fixed bytes and a name, extra field and comment of 65535 bytes each.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // 46 + 3 * 65535 is 196651, which the 262144 bytes hold.
  static_assert(kBufferSize >= 46 + 3 * 65535);
  int fd_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t start_ = 0;  // the current record
  std::size_t have_ = 0;   // bytes read into the buffer
};

constexpr std::string_view kBadUtf8Name = "the name is flagged as UTF-8 but is not valid UTF-8";

// A name as UTF-8: valid UTF-8 is kept as it is, flagged or not; a name flagged as UTF-8 that is
// not cannot be decoded (it is kept with its faults replaced, and the entry says so), and any
// other is read as code page 437.
std::string_view keep_name(text::TextStore& names, std::string_view raw, std::uint16_t flags,
                           std::string_view& error) {
  if (text::is_valid_utf8(raw)) return names.keep(raw);
  if ((flags & 0x0800) != 0) {
    error = kBadUtf8Name;
    return names.keep(text::to_utf8_lossy(raw));
  }
  return names.keep(cp437_to_utf8(raw));
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      text::append_utf8(out, kCp437[b - 0x80]);
    }
  }
  return out;
}

std::expected<ZipReader, ZipError> ZipReader::open(fs::UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(format("not a regular file"));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < 22) return std::unexpected(format("no end of central directory record"));

  // The end record sits in the last 22 + 65535 bytes (its comment may be that long).
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<std::uint8_t> tail(tail_size);
  auto ok = pread_all(fd.get(), file_size - tail_size, tail);
  if (!ok) return std::unexpected(ok.error());
  std::optional<std::size_t> end_at;
  // The search runs from the back, so the last fitting record wins. Its comment has to end within
  // the file: with a 10-byte comment at the very end, the record is found 32 bytes before the end,
  // where 22 + 10 fits exactly.
  for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
    if (u32(&tail[i]) == kEndSig && i + 22 + u16(&tail[i + 20]) <= tail_size) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return std::unexpected(format("no end of central directory record"));
  const std::uint8_t* end = &tail[*end_at];
  const std::uint64_t end_offset = file_size - tail_size + *end_at;
  std::uint64_t count = u16(end + 10);
  std::uint64_t cd_size = u32(end + 12);
  std::uint64_t cd_offset = u32(end + 16);

  // A ZIP64 archive has a 20-byte locator right before the end record, pointing at a larger
  // record. Once the locator is there, the 64-bit values replace all three read above, and a
  // record that can't be read is an error, with no falling back to the 16-bit and 32-bit ones.
  if (end_offset >= 20) {
    std::array<std::uint8_t, 20> locator{};
    ok = pread_all(fd.get(), end_offset - 20, locator);
    if (!ok) return std::unexpected(ok.error());
    if (*ok && u32(locator.data()) == kZip64LocatorSig) {
      std::array<std::uint8_t, 56> record{};
      const auto record_offset = u64(locator.data() + 8);
      ok = pread_all(fd.get(), record_offset, record);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok || u32(record.data()) != kZip64EndSig) {
        return std::unexpected(format("damaged ZIP64 end of central directory record"));
      }
      count = u64(record.data() + 32);
      cd_size = u64(record.data() + 40);
      cd_offset = u64(record.data() + 48);
    }
  }
  if (cd_offset > file_size || cd_size > file_size - cd_offset) {
    return std::unexpected(format("the central directory lies outside the file"));
  }
  // Every record takes at least 46 bytes: a count that cannot fit is a lie.
  if (count > cd_size / 46) return std::unexpected(format("damaged central directory"));

  ZipReader reader;
  // count is at most cd_size / 46 by now, so the file's own size bounds this allocation: a
  // directory of 1 MiB allows 22795 entries.
  reader.entries_.reserve(count);
  // The first block fits every name kept as stored (the bytes past the records' fixed fields
  // bound them) up to 64 MiB; names past that or grown in decoding spill into further blocks.
  reader.names_ = text::TextStore(static_cast<std::size_t>(
      std::min({cd_size - count * 46, count * 65535, std::uint64_t{64} << 20})));
  DirectoryStream cd(fd.get(), cd_offset, cd_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The fixed 46 bytes come first because they hold the three lengths; only then is the size of
    // the whole record known.
    auto got = cd.fill(46);
    if (!got) return std::unexpected(got.error());
    if (!*got || u32(cd.at()) != kCentralSig) {
      return std::unexpected(format("damaged central directory"));
    }
    const std::size_t name_len = u16(cd.at() + 28);
    const std::size_t extra_len = u16(cd.at() + 30);
    const std::size_t comment_len = u16(cd.at() + 32);
    const std::size_t record_len = 46 + name_len + extra_len + comment_len;
    got = cd.fill(record_len);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(format("damaged central directory"));
    // Taken after the second fill, which may have moved the record inside the buffer.
    const std::uint8_t* h = cd.at();
    ZipEntry e;
    e.made_by = u16(h + 4);
    e.flags = u16(h + 8);
    e.method = u16(h + 10);
    e.crc = u32(h + 16);
    e.compressed_size = u32(h + 20);
    e.size = u32(h + 24);
    e.external_attributes = u32(h + 38);
    e.local_offset = u32(h + 42);
    e.name =
        keep_name(reader.names_, std::string_view(reinterpret_cast<const char*>(h + 46), name_len),
                  e.flags, e.name_error);
    // ZIP64 sizes and offset, in this order, for the fields that hold the 0xFFFFFFFF marker.
    const std::uint8_t* x = h + 46 + name_len;
    const std::uint8_t* x_end = x + extra_len;
    // Extra fields are blocks of a two-byte id, a two-byte length and that many bytes. One that
    // claims more than is left ends the walk, and the entry keeps what it has.
    while (x_end - x >= 4) {
      const auto id = u16(x);
      const std::size_t len = u16(x + 2);
      if (static_cast<std::size_t>(x_end - x - 4) < len) break;
      if (id == 0x0001) {
        const std::uint8_t* f = x + 4;
        std::size_t left = len;
        auto take = [&](std::uint64_t& field) {
          // A field without the marker uses up no bytes: if only e.size and e.local_offset hold
          // it, the first 8 bytes go to the size and the next 8 to the offset. A block that is too
          // short leaves the marker value in place.
          if (field != 0xFFFFFFFF || left < 8) return;
          field = u64(f);
          f += 8;
          left -= 8;
        };
        take(e.size);
        take(e.compressed_size);
        take(e.local_offset);
      }
      x += 4 + len;
    }
    reader.entries_.push_back(e);
    cd.skip(record_len);
  }
  // Shared with the streams open_entry makes, so the file can stay open after this reader is gone.
  reader.fd_ = std::make_shared<fs::UniqueFd>(std::move(fd));
  reader.file_size_ = file_size;
  return reader;
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Names whose decoding failed are passed over, as their replaced text isn't what the archive
    // holds. Of equal names, the first in directory order is found.
    if (entries_[i].name_error.empty() && entries_[i].name == name) return i;
  }
  return std::nullopt;
}

// What one stream needs to go on between reads. It lives on the heap, so z keeps its address when
// an EntryReader is moved; zlib's own state points back at its z_stream and inflate refuses one
// that has moved. Two counts run side by side: remaining goes down with compressed bytes taken
// from the file, produced goes up with bytes handed to the caller.
struct EntryReader::State {
  std::shared_ptr<fs::UniqueFd> fd;
  ZipEntry entry;
  std::uint64_t offset = 0;     // next compressed byte in the file
  std::uint64_t remaining = 0;  // compressed bytes left
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool inflating = false;
  bool finished = false;
  z_stream z{};
  std::vector<std::uint8_t> in;
  std::size_t in_len = 0;

  ~State() {
    if (inflating) inflateEnd(&z);
  }

  // Overwrites the input buffer, so it must be called only when inflate has used up avail_in.
  std::expected<void, ZipError> refill() {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), remaining));
    auto ok = pread_all(fd->get(), offset, std::span(in.data(), want));
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(format("the entry's data is cut short"));
    offset += want;
    remaining -= want;
    in_len = want;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(want);
    return {};
  }

  std::expected<void, ZipError> account(const char* data, std::size_t n) {
    produced += n;
    // Checked on every piece, so data that swells past its declared size stops the stream at once,
    // not after it has all been unpacked. An entry declared as 100 bytes fails as soon as the
    // total reaches 101 or more.
    if (produced > entry.size) {
      return std::unexpected(
          ZipError{ZipError::Kind::too_large, "the entry's data is larger than its declared size"});
    }
    crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), n));
    return {};
  }

  std::expected<void, ZipError> finish() {
    finished = true;
    // The length goes first, so that missing bytes are reported as such and not as a CRC failure.
    if (produced != entry.size) return std::unexpected(format("the entry's data is cut short"));
    if (crc != entry.crc) {
      return std::unexpected(
          ZipError{ZipError::Kind::crc, "the entry's data fails its CRC-32 check"});
    }
    return {};
  }
};

EntryReader::EntryReader() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as unique_ptr needs for its deletion. A moved-from
// reader has no state and must not be read.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::expected<std::size_t, ZipError> EntryReader::read(std::span<char> out) {
  auto& s = *state_;
  // An empty buffer gives 0 just as the end does, so callers have to pass room for at least one
  // byte to tell the end.
  if (s.finished || out.empty()) return 0;
  if (s.entry.method == 0) {
    if (s.remaining == 0) {
      auto done = s.finish();
      if (!done) return std::unexpected(done.error());
      return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), s.remaining));
    auto ok = pread_all(s.fd->get(), s.offset,
                        std::span(reinterpret_cast<std::uint8_t*>(out.data()), want));
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return std::unexpected(format("the entry's data is cut short"));
    s.offset += want;
    s.remaining -= want;
    auto counted = s.account(out.data(), want);
    if (!counted) return std::unexpected(counted.error());
    return want;
  }
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
  for (;;) {
    if (s.z.avail_in == 0 && s.remaining > 0) {
      auto filled = s.refill();
      if (!filled) return std::unexpected(filled.error());
    }
    const auto before = s.z.avail_out;
    // Called even with no input left, because inflate may still hold output that did not fit the
    // caller's last buffer.
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t n = before - s.z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && n > 0)) {
      if (rc == Z_BUF_ERROR && s.remaining == 0) {
        return std::unexpected(format("the entry's data is cut short"));
      }
      return std::unexpected(format(std::string("bad deflate data: ") +
                                    (s.z.msg != nullptr ? s.z.msg : "inflate failed")));
    }
    if (n > 0) {
      auto counted = s.account(out.data(), n);
      if (!counted) return std::unexpected(counted.error());
    }
    if (rc == Z_STREAM_END) {
      if (n > 0) {
        // Report the bytes now; the next call checks the end.
        s.entry.method = 0;
        // With method 0 and nothing remaining, the next call takes the stored branch straight to
        // finish.
        s.remaining = 0;
        return n;
      }
      auto done = s.finish();
      if (!done) return std::unexpected(done.error());
      return 0;
    }
    // No output yet means inflate only took in input, so the loop feeds it more; returning 0 here
    // would look like the end.
    if (n > 0) return n;
    if (s.z.avail_in == 0 && s.remaining == 0) {
      return std::unexpected(format("the entry's data is cut short"));
    }
  }
}

std::expected<EntryReader, ZipError> ZipReader::open_entry(std::size_t index) const {
  const auto& e = entries_.at(index);
  if (e.method != 0 && e.method != 8) {
    return std::unexpected(
        ZipError{ZipError::Kind::unsupported,
                 "compression method " + std::to_string(e.method) + " is not supported"});
  }
  if ((e.flags & 0x0001) != 0) {
    return std::unexpected(ZipError{ZipError::Kind::unsupported, "the entry is encrypted"});
  }
  std::array<std::uint8_t, 30> local{};
  auto ok = pread_all(fd_->get(), e.local_offset, local);
  if (!ok) return std::unexpected(ok.error());
  if (!*ok || u32(local.data()) != kLocalSig) {
    return std::unexpected(format("damaged local header"));
  }
  // The local header's own name and extra lengths are used, since its extra field may differ in
  // length from the central one. With lengths 5 and 0 the data begins 35 bytes after local_offset.
  const std::uint64_t data_at =
      e.local_offset + 30 + u16(local.data() + 26) + u16(local.data() + 28);
  if (data_at > file_size_ || e.compressed_size > file_size_ - data_at) {
    return std::unexpected(format("the entry's data lies outside the file"));
  }
  EntryReader r;
  auto& s = *r.state_;
  s.fd = fd_;
  s.entry = e;
  s.entry.name = {};  // the reader's text, which may go before this stream
  s.offset = data_at;
  s.remaining = e.compressed_size;
  s.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  if (e.method == 8) {
    // Negative window bits mean raw deflate, here with a 32 KiB window: ZIP stores no zlib header
    // or trailer around the data.
    if (inflateInit2(&s.z, -15) != Z_OK) return std::unexpected(format("inflate failed to start"));
    s.inflating = true;
    s.in.resize(64 * 1024);
  }
  return r;
}

}  // namespace orvane::platform::zip
