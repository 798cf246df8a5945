// Draws the launcher's own Steam and SteamVR artwork at build time and writes it as a C++ source
// holding the encoded files: PNG through zlib (manifest/png_file), JPEG through libjpeg. The
// pictures are simple geometry (a gradient, a ring emblem and bars), the same on every build.
//
//   make_steam_art <output.cpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "manifest/png_file.hpp"

namespace {

struct Rgba {
  double r, g, b, a;
};

double clamp01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

Rgba mix(Rgba a, Rgba b, double t) {
  t = clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// Source-over of `top` on `under`.
Rgba over(Rgba under, Rgba top) {
  const double a = top.a + under.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto ch = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
  return {ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b), a};
}

constexpr Rgba kDeep{0.09, 0.05, 0.20, 1};
constexpr Rgba kTeal{0.05, 0.55, 0.62, 1};
constexpr Rgba kGlow{0.98, 0.55, 0.30, 1};
constexpr Rgba kWhite{0.97, 0.96, 1.0, 1};

// A ring of radius `radius` and half-width `half` around (cx, cy), anti-aliased by one pixel.
double ring(double x, double y, double cx, double cy, double radius, double half) {
  const double d = std::abs(std::hypot(x - cx, y - cy) - radius);
  return clamp01(half + 0.5 - d);
}

double disc(double x, double y, double cx, double cy, double radius) {
  return clamp01(radius + 0.5 - std::hypot(x - cx, y - cy));
}

// The emblem: an outer ring and an inner dot, scaled to `size` around (cx, cy).
Rgba emblem(Rgba under, double x, double y, double cx, double cy, double size) {
  under = over(under, {kGlow.r, kGlow.g, kGlow.b, ring(x, y, cx, cy, size * 0.42, size * 0.06)});
  under = over(under, {kWhite.r, kWhite.g, kWhite.b, disc(x, y, cx, cy, size * 0.16)});
  return under;
}

Rgba background(double x, double y, int w, int h) {
  const double t = (x / w) * 0.6 + (y / h) * 0.4;
  return mix(kDeep, kTeal, t);
}

// Horizontal bars standing for a word mark, from x0 over `width`, centred on cy.
double bars(double x, double y, double x0, double width, double cy, double height) {
  static constexpr double kParts[] = {0.16, 0.10, 0.20, 0.14, 0.18};
  double at = x0;
  for (double part : kParts) {
    const double len = width * part;
    if (x >= at && x < at + len - width * 0.03 && std::abs(y - cy) <= height / 2) return 1;
    at += len;
  }
  return 0;
}

using Picture = std::vector<Rgba>;

Picture draw(int w, int h, Rgba (*pixel)(int, int, int, int)) {
  Picture p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = pixel(x, y, w, h);
  return p;
}

Rgba wide(int x, int y, int w, int h) {
  Rgba c = background(x, y, w, h);
  c = emblem(c, x, y, h * 0.55, h * 0.5, h * 0.8);
  return over(c,
              {kWhite.r, kWhite.g, kWhite.b, bars(x, y, h * 1.1, w - h * 1.3, h * 0.5, h * 0.12)});
}

Rgba portrait(int x, int y, int w, int h) {
  Rgba c = background(x, y, w, h);
  c = emblem(c, x, y, w * 0.5, h * 0.38, w * 0.7);
  return over(c, {kWhite.r, kWhite.g, kWhite.b, bars(x, y, w * 0.15, w * 0.7, h * 0.78, h * 0.04)});
}

Rgba hero(int x, int y, int w, int h) {
  Rgba c = background(x, y, w, h);
  for (int i = 0; i < 3; ++i) {
    const double r = h * (0.5 + 0.35 * i);
    c = over(c, {kTeal.r, kTeal.g, kTeal.b, 0.35 * ring(x, y, w * 0.75, h * 0.5, r, h * 0.02)});
  }
  return emblem(c, x, y, w * 0.75, h * 0.5, h * 0.6);
}

Rgba logo(int x, int y, int w, int h) {
  Rgba c{0, 0, 0, 0};
  c = emblem(c, x, y, h * 0.5, h * 0.5, h * 0.95);
  return over(c,
              {kWhite.r, kWhite.g, kWhite.b, bars(x, y, h * 1.1, w - h * 1.2, h * 0.5, h * 0.3)});
}

Rgba icon(int x, int y, int w, int h) {
  Rgba c{0, 0, 0, 0};
  c = over(c, {kDeep.r, kDeep.g, kDeep.b, disc(x, y, w * 0.5, h * 0.5, w * 0.48)});
  return emblem(c, x, y, w * 0.5, h * 0.5, w * 0.9);
}

std::uint8_t byte_of(double v) {
  return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255));
}

// An 8-bit PNG, RGB or RGBA. `grain` adds a fixed film grain of that amplitude; `exact_size`,
// when given, pads the file with a private ancillary chunk to exactly that many bytes.
std::string png(const Picture& p, int w, int h, bool alpha, int grain, std::size_t exact_size) {
  std::string raw;
  std::uint32_t seed = 0x2545F491;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) {
      const Rgba& c = p[static_cast<std::size_t>(y) * w + x];
      seed = seed * 1664525 + 1013904223;
      const double n =
          grain == 0 ? 0 : (static_cast<int>(seed >> 24) % (2 * grain + 1) - grain) / 255.0;
      raw.push_back(static_cast<char>(byte_of(c.r + n)));
      raw.push_back(static_cast<char>(byte_of(c.g + n)));
      raw.push_back(static_cast<char>(byte_of(c.b + n)));
      if (alpha) raw.push_back(static_cast<char>(byte_of(c.a)));
    }
  }
  namespace m = orvane::manifest;
  const auto packed = m::png_deflate(raw);
  if (!packed) return {};

  std::string out(m::kPngSignature);
  m::put_png_chunk(
      out, "IHDR",
      m::png_header(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), alpha));
  m::put_png_chunk(out, "IDAT", *packed);
  if (exact_size != 0) {
    const std::size_t rest = out.size() + 12;  // IEND
    if (rest + 12 > exact_size) return {};
    m::put_png_chunk(out, "ovPd", std::string(exact_size - rest - 12, '\0'));
  }
  m::put_png_chunk(out, "IEND", {});
  return out;
}

std::string jpeg(const Picture& p, int w, int h) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 88, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < w; ++x) {
      const Rgba& c = p[static_cast<std::size_t>(info.next_scanline) * w + x];
      row[x * 3] = byte_of(c.r);
      row[x * 3 + 1] = byte_of(c.g);
      row[x * 3 + 2] = byte_of(c.b);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

void emit(std::ofstream& out, const char* name, const std::string& bytes) {
  out << "const unsigned char k_" << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  out << "};\n}  // namespace\nstd::string_view " << name
      << "() {\n  return {reinterpret_cast<const char*>(k_" << name << "), sizeof k_" << name
      << "};\n}\nnamespace {\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_steam_art <output.cpp>\n", stderr);
    return 2;
  }
  // SteamVR's library image has a fixed byte length; the grain is lowered until it fits.
  constexpr std::size_t kLibraryImageSize = 156104;
  const Picture wide_picture = draw(460, 215, wide);
  std::string library;
  for (int grain = 12; grain >= 0 && library.empty(); --grain)
    library = png(wide_picture, 460, 215, false, grain, kLibraryImageSize);
  if (library.size() != kLibraryImageSize) {
    std::fputs("make_steam_art: the library image does not fit its size\n", stderr);
    return 1;
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated by make_steam_art; do not edit.\n#include \"steamvr/art/steam_art.hpp\"\n\n"
         "namespace orvane::steamvr::art {\nnamespace {\n";
  emit(out, "library_image", library);
  emit(out, "grid_portrait", png(draw(600, 900, portrait), 600, 900, false, 0, 0));
  emit(out, "grid_hero", jpeg(draw(1920, 620, hero), 1920, 620));
  emit(out, "grid_logo", png(draw(1200, 191, logo), 1200, 191, true, 0, 0));
  emit(out, "grid_icon", png(draw(512, 512, icon), 512, 512, true, 0, 0));
  out << "}  // namespace\n}  // namespace orvane::steamvr::art\n";
  return out.good() ? 0 : 1;
}
