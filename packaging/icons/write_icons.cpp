// Writes the launcher's installed icons: the window's mark drawn at each size asked for, as
// <folder>/<size>x<size>/apps/orvane-launcher.png in the layout of the hicolor icon theme.
//   write_icons <folder> <size>...
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/window_icon.hpp"

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG, every row unfiltered, compressed at zlib's best.
bool png(const orvane::manifest::RgbaImage& image, std::string& out) {
  std::string rows;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(&image.rgba[std::size_t{y} * image.width * 4]),
                std::size_t{image.width} * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  packed.resize(size);
  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  // 8 bits, RGBA, deflate, no filter, no interlace.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_icons <folder> <size>...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint32_t size = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), size);
    if (ec != std::errc{} || end != arg.data() + arg.size() || size == 0 || size > 1024) {
      std::fprintf(stderr, "write_icons: not a size: %s\n", argv[i]);
      return 2;
    }
    std::string bytes;
    if (!png(orvane::manifest::app_icon(size), bytes)) {
      std::fprintf(stderr, "write_icons: could not compress the %u px icon\n", size);
      return 1;
    }
    const auto dir = folder / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec_dir;
    std::filesystem::create_directories(dir, ec_dir);
    std::ofstream file(dir / "orvane-launcher.png", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "write_icons: could not write %s\n",
                   (dir / "orvane-launcher.png").c_str());
      return 1;
    }
  }
  return 0;
}
