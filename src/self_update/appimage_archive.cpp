#include "self_update/appimage_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::self_update {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kBuffer = 64 * 1024;
// A GNU long name longer than this is no AppImage's name: it is passed over.
constexpr std::uint64_t kMaxLongName = 4096;

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

// The decompressed stream of a gzip file, read as it is needed, refused once it grows past
// `max_bytes` (the entries passed over count too: inflating them is the cost).
class GunzipReader {
 public:
  GunzipReader(int fd, std::uint64_t max_bytes)
      : fd_(fd), max_bytes_(max_bytes), in_(kBuffer), out_(kBuffer) {}

  std::expected<void, std::string> start() {
    z_.reset(new z_stream{});
    if (inflateInit2(z_.get(), 16 + MAX_WBITS) != Z_OK) {
      delete z_.release();  // never initialised: nothing for inflateEnd
      return std::unexpected(std::string("could not start gzip decompression"));
    }
    return {};
  }

  // Up to `n` decompressed bytes, fewer only at the end of the stream; an empty span at the end.
  std::expected<std::string_view, std::string> next(std::size_t n) {
    if (begin_ == end_) {
      auto filled = fill();
      if (!filled) return std::unexpected(filled.error());
    }
    const std::size_t take = std::min(n, end_ - begin_);
    std::string_view out(reinterpret_cast<const char*>(out_.data()) + begin_, take);
    begin_ += take;
    return out;
  }

  // Exactly `n` bytes into `to` (which holds n); false at the end of the stream before them.
  std::expected<bool, std::string> read_exact(char* to, std::size_t n) {
    while (n > 0) {
      auto piece = next(n);
      if (!piece) return std::unexpected(piece.error());
      if (piece->empty()) return false;
      std::copy(piece->begin(), piece->end(), to);
      to += piece->size();
      n -= piece->size();
    }
    return true;
  }

  // Passes `n` bytes by, or hands them to `sink`; false at the end of the stream before them.
  template <class Sink>
  std::expected<bool, std::string> pass(std::uint64_t n, Sink&& sink) {
    while (n > 0) {
      auto piece = next(static_cast<std::size_t>(std::min<std::uint64_t>(n, kBuffer)));
      if (!piece) return std::unexpected(piece.error());
      if (piece->empty()) return false;
      if (auto ok = sink(*piece); !ok) return std::unexpected(ok.error());
      n -= piece->size();
    }
    return true;
  }

 private:
  // Decompresses the next stretch into the output buffer; leaves it empty at the end.
  std::expected<void, std::string> fill() {
    begin_ = end_ = 0;
    while (!ended_ && end_ == 0) {
      if (z_->avail_in == 0) {
        const ssize_t r =
            platform::fs::read_some(fd_, reinterpret_cast<char*>(in_.data()), in_.size());
        if (r < 0) return std::unexpected(platform::os_error_text(errno));
        if (r == 0)
          return std::unexpected(std::string("corrupt gzip stream: unexpected end of file"));
        z_->next_in = in_.data();
        z_->avail_in = static_cast<uInt>(r);
      }
      z_->next_out = out_.data();
      z_->avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(z_.get(), Z_NO_FLUSH);
      end_ = out_.size() - z_->avail_out;
      inflated_ += end_;
      if (inflated_ > max_bytes_)
        return std::unexpected(
            fmt::format("the archive unpacks to more than {} bytes", max_bytes_));
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(
            fmt::format("corrupt gzip stream: {}", z_->msg ? z_->msg : "data error"));
      }
    }
    return {};
  }

  int fd_;
  std::uint64_t max_bytes_;
  std::uint64_t inflated_ = 0;
  std::unique_ptr<z_stream, InflateEnd> z_;
  std::vector<Bytef> in_, out_;
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
};

// An octal field of a tar header; none when malformed.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t n = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    n = n * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return n;
}

std::string_view field(std::string_view header, std::size_t at, std::size_t len) {
  auto f = header.substr(at, len);
  return f.substr(0, f.find('\0'));
}

}  // namespace

std::expected<bool, std::string> appimage_from_tar_gz(int archive, std::uint64_t max_bytes,
                                                      int out) {
  GunzipReader tar(archive, max_bytes);
  if (auto started = tar.start(); !started) return std::unexpected(started.error());
  const auto skip = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  std::optional<std::string> long_name;
  char block[kBlock];
  while (true) {
    auto got = tar.read_exact(block, kBlock);
    if (!got) return std::unexpected(got.error());
    if (!*got) break;  // an archive without its end blocks
    const std::string_view header(block, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // the end blocks
    const auto size = octal(header.substr(124, 12));
    if (!size) break;  // an entry that cannot be read ends the walk
    const char type = header[156];
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const auto prefix = field(header, 345, 155);
      name = prefix.empty() ? std::string(field(header, 0, 100))
                            : fmt::format("{}/{}", prefix, field(header, 0, 100));
    }
    const std::uint64_t padding = (kBlock - *size % kBlock) % kBlock;
    if (type == 'L' && *size <= kMaxLongName) {  // GNU long name for the next entry
      std::string data(*size, '\0');
      auto read = tar.read_exact(data.data(), data.size());
      if (!read) return std::unexpected(read.error());
      if (!*read) break;
      long_name = data.substr(0, data.find('\0'));
    } else if ((type == '0' || type == '\0' || type == '7') && name.size() > 9 &&
               name.ends_with(".AppImage")) {
      // Only a regular file is taken: a link or a folder named *.AppImage is passed over.
      if (*size > max_bytes)
        return std::unexpected(fmt::format("the archive unpacks to more than {} bytes", max_bytes));
      auto copied =
          tar.pass(*size, [out](std::string_view piece) -> std::expected<void, std::string> {
            if (!platform::fs::write_all(out, piece))
              return std::unexpected(platform::os_error_text(errno));
            return {};
          });
      if (!copied) return std::unexpected(copied.error());
      if (!*copied)
        return std::unexpected(std::string("corrupt gzip stream: unexpected end of file"));
      return true;
    } else {
      auto passed = tar.pass(*size, skip);
      if (!passed) return std::unexpected(passed.error());
      if (!*passed) break;
    }
    auto padded = tar.pass(padding, skip);
    if (!padded) return std::unexpected(padded.error());
    if (!*padded) break;
  }
  return false;
}

}  // namespace orvane::self_update
