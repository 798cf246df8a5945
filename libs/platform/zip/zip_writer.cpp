/*
 * Streams a zip archive to a descriptor in one forward pass, going back only to fill in each local
 * header once its entry ends. Entry bytes go through one reused deflate stream into a memory
 * buffer, which is appended to the file as it fills. A list of records gathers CRC, sizes and
 * offset on the way, and finish() turns it into the central directory. Calls run start_entry,
 * write as often as needed, then finish; starting an entry closes the one before. Offsets count
 * from zero, so the descriptor must be seekable and stand at the start of its file.
 */
#include "platform/zip/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/file_io.hpp"

namespace orvane::platform::zip {
namespace {

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
// The day is in bits 0-4, the month in bits 5-8 and the years since 1980 above them: 1 + (1 << 5)
// + 0 = 0x21.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint32_t kFileMode = 0100644;

// Low byte first, as zip stores its numbers: 0x0800 becomes 00 08.
void put16(std::vector<char>& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::vector<char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::vector<char>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

ZipError io(int errnum) {
  return {ZipError::Kind::io, std::strerror(errnum)};
}

struct Record {
  std::string name;
  // Fixed when the local header is written, since its extra field takes up room ahead of the data;
  // the central directory decides on ZIP64 separately, from the final numbers.
  bool zip64_local = false;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

}  // namespace

// Kept on the heap so that moving a ZipWriter leaves `z` at its address: zlib's internal state
// points back to its z_stream and rejects a copy elsewhere.
struct ZipWriter::State {
  fs::UniqueFd fd;
  std::vector<char> buffer;  // bytes not yet written, starting at file offset `written`
  std::uint64_t written = 0;
  std::vector<Record> records;
  bool open = false;
  z_stream z{};
  bool deflating = false;
  std::vector<char> out = std::vector<char>(64 * 1024);

  ~State() {
    if (deflating) deflateEnd(&z);
  }

  // The offset the next emitted byte will have in the file, whether or not the buffer has been
  // flushed.
  std::uint64_t position() const { return written + buffer.size(); }

  std::expected<void, ZipError> flush() {
    if (!fs::write_all(fd.get(), std::string_view(buffer.data(), buffer.size()))) {
      return std::unexpected(io(errno));
    }
    written += buffer.size();
    buffer.clear();
    return {};
  }

  std::expected<void, ZipError> emit(const char* data, std::size_t n) {
    buffer.insert(buffer.end(), data, data + n);
    if (buffer.size() >= 64 * 1024) return flush();
    return {};
  }

  // Runs deflate until it has nothing more to give for `mode`. Without flushing, a completely
  // filled `out` may mean more is pending, so it goes round again; room left over means the input
  // is used up, and the caller's bytes are no longer needed. Finishing goes on to Z_STREAM_END.
  // Z_BUF_ERROR only means no progress was possible, as after an empty write, and is not a
  // failure.
  std::expected<void, ZipError> pump(int mode) {
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, mode);
      if (rc == Z_STREAM_ERROR)
        return std::unexpected(ZipError{ZipError::Kind::format, "deflate failed"});
      const std::size_t n = out.size() - z.avail_out;
      records.back().compressed += n;
      if (auto ok = emit(out.data(), n); !ok) return ok;
      if (mode == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return {};
    }
  }

  std::expected<void, ZipError> close_entry() {
    if (!open) return {};
    open = false;
    z.next_in = nullptr;
    z.avail_in = 0;
    if (auto ok = pump(Z_FINISH); !ok) return ok;
    auto& r = records.back();
    // The local header may still be in the buffer; patched before this flush, it would be
    // overwritten by the zeros when the buffer went out.
    if (auto ok = flush(); !ok) return ok;
    std::vector<char> patch;
    put32(patch, r.crc);
    if (r.zip64_local) {
      put32(patch, kMarker32);
      put32(patch, kMarker32);
    } else {
      put32(patch, static_cast<std::uint32_t>(r.compressed));
      put32(patch, static_cast<std::uint32_t>(r.size));
    }
    // The CRC follows 14 bytes of signature (4), version, flags, method, time and date (2 each).
    // pwrite leaves the file position alone, so later appends go on at the end.
    if (::pwrite(fd.get(), patch.data(), patch.size(), static_cast<off_t>(r.offset + 14)) !=
        static_cast<ssize_t>(patch.size())) {
      return std::unexpected(io(errno));
    }
    if (r.zip64_local) {
      patch.clear();
      // The ZIP64 field puts the uncompressed size first, the reverse of the 32-bit fields. It
      // starts after the 30 fixed bytes, the name and 4 bytes of field id and length.
      put64(patch, r.size);
      put64(patch, r.compressed);
      const auto at = r.offset + 30 + r.name.size() + 4;
      if (::pwrite(fd.get(), patch.data(), patch.size(), static_cast<off_t>(at)) !=
          static_cast<ssize_t>(patch.size())) {
        return std::unexpected(io(errno));
      }
    }
    return {};
  }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

ZipWriter ZipWriter::over(fs::UniqueFd fd) {
  ZipWriter w;
  w.state_->fd = std::move(fd);
  return w;
}

std::expected<void, ZipError> ZipWriter::start_entry(std::string_view name, std::uint64_t size) {
  auto& s = *state_;
  if (auto ok = s.close_entry(); !ok) return ok;
  if (name.empty() || name.size() > 0xFFFF) {
    return std::unexpected(
        ZipError{ZipError::Kind::format, "an entry name must hold 1 to 65535 bytes"});
  }
  if (!s.deflating) {
    // Negative window bits give raw deflate, without the zlib header and trailer that a zip entry
    // must not have.
    if (deflateInit2(&s.z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return std::unexpected(ZipError{ZipError::Kind::format, "deflate failed to start"});
    }
    s.deflating = true;
  } else {
    deflateReset(&s.z);
  }
  Record r;
  r.name = std::string(name);
  // 0xFFFFFFFF itself needs ZIP64, because in a 32-bit field that value means "see the extra
  // field".
  r.zip64_local = size > 0xFFFFFFFEull;
  for (const char c : name) {
    // Pure ASCII reads the same in either name encoding, so only a name with a high byte gets the
    // UTF-8 flag.
    if (static_cast<unsigned char>(c) >= 0x80) r.flags = 0x0800;
  }
  r.offset = s.position();
  r.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  std::vector<char> h;
  put32(h, 0x04034b50);
  put16(h, r.zip64_local ? 45 : 20);
  put16(h, r.flags);
  put16(h, 8);
  put16(h, 0);
  put16(h, kDosDate);
  put32(h, 0);  // CRC and sizes are written back when the entry ends
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<std::uint16_t>(name.size()));
  put16(h, r.zip64_local ? 20 : 0);
  h.insert(h.end(), name.begin(), name.end());
  if (r.zip64_local) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  // The record must be in place before any data, since write() and pump() add to the last one.
  s.records.push_back(std::move(r));
  s.open = true;
  return s.emit(h.data(), h.size());
}

std::expected<void, ZipError> ZipWriter::write(std::span<const char> bytes) {
  auto& s = *state_;
  if (!s.open) return std::unexpected(ZipError{ZipError::Kind::format, "no entry is open"});
  auto& r = s.records.back();
  r.size += bytes.size();
  r.crc = static_cast<std::uint32_t>(
      crc32_z(r.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.z.avail_in = static_cast<uInt>(bytes.size());
  return s.pump(Z_NO_FLUSH);
}

std::expected<void, ZipError> ZipWriter::finish() {
  auto& s = *state_;
  if (auto ok = s.close_entry(); !ok) return ok;
  const std::uint64_t cd_offset = s.position();
  std::vector<char> h;
  for (const auto& r : s.records) {
    h.clear();
    const bool big_size = r.size >= kMarker32;
    const bool big_comp = r.compressed >= kMarker32;
    const bool big_off = r.offset >= kMarker32;
    const bool zip64 = big_size || big_comp || big_off;
    const std::uint16_t version = (zip64 || r.zip64_local) ? 45 : 20;
    put32(h, 0x02014b50);
    put16(h, static_cast<std::uint16_t>(0x0300 | version));
    put16(h, version);
    put16(h, r.flags);
    put16(h, 8);
    put16(h, 0);
    put16(h, kDosDate);
    put32(h, r.crc);
    put32(h, big_comp ? kMarker32 : static_cast<std::uint32_t>(r.compressed));
    put32(h, big_size ? kMarker32 : static_cast<std::uint32_t>(r.size));
    put16(h, static_cast<std::uint16_t>(r.name.size()));
    // Only the values that overflow go into the extra field: a small entry at offset 5 GiB takes 4
    // + 8 = 12 bytes and holds just its offset; all three take 28.
    const std::uint16_t extra =
        zip64 ? static_cast<std::uint16_t>(4 + 8 * (big_size + big_comp + big_off)) : 0;
    put16(h, extra);
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    // The Unix mode sits in the high 16 bits, where ZipEntry::unix_mode() looks for it.
    put32(h, kFileMode << 16);
    put32(h, big_off ? kMarker32 : static_cast<std::uint32_t>(r.offset));
    h.insert(h.end(), r.name.begin(), r.name.end());
    if (zip64) {
      put16(h, 0x0001);
      put16(h, static_cast<std::uint16_t>(extra - 4));
      // Readers tell these values apart by order alone, so size, compressed size, offset must stay
      // in this sequence.
      if (big_size) put64(h, r.size);
      if (big_comp) put64(h, r.compressed);
      if (big_off) put64(h, r.offset);
    }
    if (auto ok = s.emit(h.data(), h.size()); !ok) return ok;
  }
  const std::uint64_t cd_end = s.position();
  const std::uint64_t cd_size = cd_end - cd_offset;
  const std::uint64_t count = s.records.size();
  h.clear();
  if (count >= 0xFFFF || cd_offset >= kMarker32 || cd_size >= kMarker32) {
    put32(h, 0x06064b50);
    // The record's length leaves out its signature and this field itself: 56 - 12 = 44.
    put64(h, 44);
    put16(h, 0x032d);
    put16(h, 45);
    put32(h, 0);
    put32(h, 0);
    put64(h, count);
    put64(h, count);
    put64(h, cd_size);
    put64(h, cd_offset);
    put32(h, 0x07064b50);
    put32(h, 0);
    // The locator points at the ZIP64 end record, which starts right where the directory stopped.
    put64(h, cd_end);
    put32(h, 1);
  }
  // 65535 entries already count as too many, since 0xFFFF is the marker in the 16-bit count; 65534
  // still fits.
  const bool many = count >= 0xFFFF;
  put32(h, 0x06054b50);
  put16(h, 0);
  put16(h, 0);
  put16(h, many ? 0xFFFF : static_cast<std::uint16_t>(count));
  put16(h, many ? 0xFFFF : static_cast<std::uint16_t>(count));
  put32(h, cd_size >= kMarker32 ? kMarker32 : static_cast<std::uint32_t>(cd_size));
  put32(h, cd_offset >= kMarker32 ? kMarker32 : static_cast<std::uint32_t>(cd_offset));
  put16(h, 0);
  if (auto ok = s.emit(h.data(), h.size()); !ok) return ok;
  return s.flush();
}

}  // namespace orvane::platform::zip
