/*
 * Writes the pieces of a PNG into strings: big-endian numbers, chunks, header data and compressed
 * pixel rows.
 */
#include "manifest/png_file.hpp"

#include <zlib.h>

namespace orvane::manifest {

void put_png_u32(std::string& out, std::uint32_t v) {
  // Highest byte first: 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_png_u32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so those two are joined first.
  std::string body(type);
  body += data;
  out += body;
  put_png_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
}

std::string png_header(std::uint32_t width, std::uint32_t height, bool alpha) {
  std::string header;
  put_png_u32(header, width);
  put_png_u32(header, height);
  // 8 bits, RGBA (6) or RGB (2), deflate, no filter, no interlace.
  header += std::string{8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};
  // Thirteen bytes: two sizes of four and five single ones.
  return header;
}

std::optional<std::string> png_deflate(std::string_view rows) {
  // The worst-case size, so the buffer is large enough. compress2 replaces `size` with the bytes
  // really written, and the resize below cuts the rest.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  packed.resize(size);
  return packed;
}

}  // namespace orvane::manifest
