#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of a PNG file, for the programs that draw the launcher's images at build time.
namespace orvane::manifest {

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// A big-endian 32-bit number, as PNG writes them.
void put_png_u32(std::string& out, std::uint32_t v);

// A chunk: its length, type (four letters), data and CRC.
void put_png_chunk(std::string& out, std::string_view type, std::string_view data);

// The IHDR data of an 8-bit image, RGBA or RGB, not interlaced.
std::string png_header(std::uint32_t width, std::uint32_t height, bool alpha);

// The IDAT data of `rows` (each led by its filter byte) at zlib's best compression; none when
// zlib fails.
std::optional<std::string> png_deflate(std::string_view rows);

}  // namespace orvane::manifest
