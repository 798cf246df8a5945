// Writes the launcher's installed icons: the window's mark drawn at each size asked for, as
// <folder>/<size>x<size>/apps/orvane-launcher.png in the layout of the hicolor icon theme.
//   write_icons <folder> <size>...
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/png_file.hpp"
#include "manifest/window_icon.hpp"

namespace {

// An 8-bit RGBA PNG, every row unfiltered, compressed at zlib's best.
bool png(const orvane::manifest::RgbaImage& image, std::string& out) {
  namespace m = orvane::manifest;
  // Each row is a filter byte of 0 followed by 4 bytes per pixel: a 48 px icon gives 48 rows of 1
  // + 192 bytes, 9264 in all.
  std::string rows;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(&image.rgba[std::size_t{y} * image.width * 4]),
                std::size_t{image.width} * 4);
  }
  const auto packed = m::png_deflate(rows);
  if (!packed) return false;
  // PNG fixes this order: the signature, IHDR as the first chunk, the image data, and an empty
  // IEND as the last.
  out = m::kPngSignature;
  m::put_png_chunk(out, "IHDR", m::png_header(image.width, image.height, true));
  m::put_png_chunk(out, "IDAT", *packed);
  m::put_png_chunk(out, "IEND", "");
  return true;
}

}  // namespace

// Returns 2 for bad arguments and 1 when an icon cannot be compressed or written. Sizes are
// handled one by one, so icons written before a failing size stay in place.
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
    // The whole argument must be the number: "48x" parses as 48 but stops before the end and is
    // refused. Sizes from 1 to 1024 pass.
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
    // The error is not examined here: without the folder the stream below fails to open, and the
    // test after the write reports it.
    std::filesystem::create_directories(dir, ec_dir);
    std::ofstream file(dir / "orvane-launcher.png", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out errors that would otherwise pass unnoticed in the stream's
    // destructor; a failed open or write shows in the same test.
    if (!file.flush()) {
      std::fprintf(stderr, "write_icons: could not write %s\n",
                   (dir / "orvane-launcher.png").c_str());
      return 1;
    }
  }
  return 0;
}
