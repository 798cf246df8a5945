// depot-builder: publishes a directory tree as a depot, for tests and benchmarks.
//
//   depot-builder --tree DIR --out DIR [--old-tree DIR] [--old-version V] [--depot-id ID]
//                 [--game-id ID] [--branch B] [--version V] [--kek HEX64] [--chunk-size N]
//                 [--delta-compression zstd|xz] [--base-url URL] [--platform P] [--plain-copies]
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "depot_builder.hpp"

namespace {

// Reads two digits per byte, high half first, in either case: "3f" gives 3 * 16 + 15 = 63. On a
// bad digit it returns false with the bytes before it already stored in out, so the caller must
// not use the key then.
bool parse_hex_key(std::string_view hex, quarn::Key& out) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Returns the exit status, so that callers can print and leave in one statement. Failed builds go
// through it too and also end with 2.
int usage(std::string_view why) {
  fmt::print(stderr, "depot-builder: {}\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  depot_builder::BuildOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The one option without a value, so it must be handled before the next argument is taken as
    // one.
    if (a == "--plain-copies") {
      o.plain_copies = true;
      continue;
    }
    if (i + 1 >= argc) return usage(fmt::format("{} needs a value", a));
    // Whatever follows is taken as the value, even if it starts with dashes.
    const std::string v = argv[++i];
    if (a == "--tree")
      o.tree = v;
    else if (a == "--out")
      o.out = v;
    else if (a == "--old-tree")
      o.old_tree = v;
    else if (a == "--old-version")
      o.old_version = v;
    else if (a == "--depot-id")
      o.depot_id = v;
    else if (a == "--game-id")
      o.game_id = v;
    else if (a == "--branch")
      o.branch = v;
    else if (a == "--version")
      o.version = v;
    else if (a == "--base-url")
      o.base_url = v;
    else if (a == "--chunk-size")
      o.chunk_size = static_cast<std::uint32_t>(std::stoul(v));
    else if (a == "--kek") {
      if (!parse_hex_key(v, o.kek)) return usage("--kek takes 64 hex digits");
    } else if (a == "--delta-compression") {
      if (v == "zstd")
        o.delta_compression = quarn::Compression::zstd();
      else if (v == "xz")
        o.delta_compression = quarn::Compression::xz();
      else
        return usage("--delta-compression is zstd or xz");
    } else if (a == "--platform") {
      // An unknown name leaves the optional empty, which is told apart here from not giving the
      // option at all.
      o.platform = quarn::platform_from_name(v);
      if (!o.platform) return usage("--platform is windows, linux or mac");
    } else {
      return usage(fmt::format("unknown option {}", a));
    }
  }
  // The other options have defaults in BuildOptions or may stay unset.
  if (o.tree.empty() || o.out.empty()) return usage("--tree and --out are required");
  auto r = depot_builder::build_depot(o);
  if (!r) return usage(r.error());
  // Standard output carries just this path, and errors go to standard error, so a script can
  // capture it directly.
  fmt::print("{}\n", r->version_manifest.string());
  return 0;
}
