#include "self_update/appimage_archive.hpp"

#include <zlib.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace orvane::self_update {

namespace {

constexpr std::size_t kBlock = 512;

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

// The whole gzip stream inflated, refused when it grows past `max_bytes`.
std::expected<std::string, std::string> gunzip(std::string_view in, std::uint64_t max_bytes) {
  std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
  if (inflateInit2(z.get(), 16 + MAX_WBITS) != Z_OK)
    return std::unexpected(std::string("could not start gzip decompression"));
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[64 * 1024];
  while (true) {
    z->next_out = reinterpret_cast<Bytef*>(buf);
    z->avail_out = sizeof buf;
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    out.append(buf, sizeof buf - z->avail_out);
    if (out.size() > max_bytes)
      return std::unexpected(fmt::format("the archive unpacks to more than {} bytes", max_bytes));
    if (rc == Z_STREAM_END) return out;
    if (rc != Z_OK)
      return std::unexpected(
          fmt::format("corrupt gzip stream: {}", z->msg ? z->msg : "data error"));
    if (z->avail_in == 0 && z->avail_out != 0)
      return std::unexpected(std::string("corrupt gzip stream: unexpected end of file"));
  }
}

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

std::expected<std::optional<std::string>, std::string> appimage_from_tar_gz(
    std::string_view archive, std::uint64_t max_bytes) {
  auto tar = gunzip(archive, max_bytes);
  if (!tar) return std::unexpected(tar.error());
  std::string_view rest(*tar);
  std::optional<std::string> long_name;
  while (rest.size() >= kBlock) {
    const std::string_view header = rest.substr(0, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // the end blocks
    const auto size = octal(header.substr(124, 12));
    if (!size || *size > rest.size() - kBlock) break;  // an entry that cannot be read ends the walk
    const char type = header[156];
    const std::string_view data = rest.substr(kBlock, *size);
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const auto prefix = field(header, 345, 155);
      name = prefix.empty() ? std::string(field(header, 0, 100))
                            : fmt::format("{}/{}", prefix, field(header, 0, 100));
    }
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    rest.remove_prefix(std::min<std::uint64_t>(rest.size(), kBlock + padded));
    if (type == 'L') {  // GNU long name for the next entry
      long_name = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    // Only a regular file is taken: a link or a folder named *.AppImage is passed over.
    const bool regular = type == '0' || type == '\0' || type == '7';
    if (regular && name.size() > 9 && name.ends_with(".AppImage")) return std::string(data);
  }
  return std::optional<std::string>{};
}

}  // namespace orvane::self_update
