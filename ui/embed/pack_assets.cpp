// Build tool: packs a folder of web files into a table that is linked into the program.
//
//   pack_assets --input DIR --output DIR --name FUNCTION [--quality 0..11] [--listing TEXT]
//
// Writes FUNCTION.bin (every file Brotli-compressed, one after the other), FUNCTION.s (pulls
// the blob into .rodata with .incbin, so the compiler never sees the bytes) and FUNCTION.cpp
// (the sorted table `orvane::ui::FUNCTION()` of paths, stored slices and plain sizes).
// An output whose content is unchanged is not rewritten, so nothing downstream rebuilds.
// --listing is not used beyond a comment: the build passes a digest of the folder's file list
// so that adding or removing a file changes the command and runs it again.
// Compressed files are kept in OUTPUT/cache and reused while their file is unchanged: the
// large, rarely changing licence notices are then not compressed again on every build.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

struct Options {
  fs::path input;
  fs::path output;
  std::string name;
  int quality = 11;
  std::string listing;
};

struct File {
  std::string path;  // "/assets/app.js"
  fs::path source;
  std::uint64_t plain_size = 0;
  std::string stored;
  std::string error;
  std::string cache_name;  // of its stream in the cache
};

void fail(std::string_view message) {
  std::fprintf(stderr, "pack_assets: %.*s\n", static_cast<int>(message.size()), message.data());
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      fail(std::string(flag) + " needs a value");
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (flag == "--input") {
      o.input = value;
    } else if (flag == "--output") {
      o.output = value;
    } else if (flag == "--name") {
      o.name = value;
    } else if (flag == "--listing") {
      o.listing = value;
    } else if (flag == "--quality") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.quality);
      if (ec != std::errc{} || end != value.data() + value.size() || o.quality < 0 ||
          o.quality > 11) {
        fail("--quality takes 0 to 11");
        return std::nullopt;
      }
    } else {
      fail("unknown option " + std::string(flag));
      return std::nullopt;
    }
  }
  if (o.input.empty() || o.output.empty() || !is_identifier(o.name)) {
    fail("usage: pack_assets --input DIR --output DIR --name IDENTIFIER [--quality N]");
    return std::nullopt;
  }
  return o;
}

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Leaves a file alone when it already holds `bytes`: its time stamp then stays, and the build
// does not recompile what depends on it.
bool write_if_changed(const fs::path& p, std::string_view bytes) {
  if (auto old = read_all(p); old && *old == bytes) return true;
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

std::optional<std::vector<File>> list_files(const fs::path& root) {
  std::vector<File> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    fail("cannot read " + root.string() + ": " + ec.message());
    return std::nullopt;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      fail("cannot read " + root.string() + ": " + ec.message());
      return std::nullopt;
    }
    if (!it->is_regular_file()) continue;
    File f;
    f.source = it->path();
    f.path = "/" + it->path().lexically_relative(root).generic_string();
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  return files;
}

// FNV-1a: only tells one blob from another for build tools that hash the assembly text.
std::uint64_t fingerprint(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex(std::uint64_t v) {
  char buf[17] = {};
  auto [end, ec] = std::to_chars(buf, buf + 16, v, 16);
  return std::string(buf, end);
}

// A cached stream is used only when it decodes to exactly the file's bytes.
bool decodes_to(const std::string& stream, const std::string& plain) {
  std::string out(plain.size(), '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return false;
  }
  return size == plain.size() && out == plain;
}

void compress(File& f, int quality, const fs::path& cache) {
  auto plain = read_all(f.source);
  if (!plain) {
    f.error = "cannot read " + f.source.string();
    return;
  }
  f.plain_size = plain->size();
  f.cache_name = hex(fingerprint(*plain)) + "-" + std::to_string(plain->size()) + "-q" + std::to_string(quality) + ".br";
  if (auto cached = read_all(cache / f.cache_name); cached && decodes_to(*cached, *plain)) {
    f.stored = std::move(*cached);
    return;
  }
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(plain->size()), 64);
  f.stored.resize(size);
  if (BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, plain->size(),
                            reinterpret_cast<const std::uint8_t*>(plain->data()), &size,
                            reinterpret_cast<std::uint8_t*>(f.stored.data())) != BROTLI_TRUE) {
    f.error = "cannot compress " + f.source.string();
    return;
  }
  f.stored.resize(size);
  // A cache that cannot be written only costs the next build its time.
  static_cast<void>(write_if_changed(cache / f.cache_name, f.stored));
}

// Quality 11 is slow on the large scripts; the files are independent, so they share the cores.
void compress_all(std::vector<File>& files, int quality, const fs::path& cache) {
  std::atomic<std::size_t> next{0};
  const std::size_t workers =
      std::min<std::size_t>(files.size(), std::max(1U, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (std::size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) compress(files[i], quality, cache);
    });
  }
}

// Streams of files that are no longer there, or no longer the same, go.
void prune_cache(const fs::path& cache, const std::vector<File>& files) {
  std::set<std::string> used;
  for (const auto& f : files) used.insert(f.cache_name);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cache, ec)) {
    if (!used.contains(entry.path().filename().string())) fs::remove(entry.path(), ec);
  }
}

// A string literal for both C++ and the assembler: quotes, backslashes and every byte outside
// printable ASCII escaped in octal (three digits, so a following digit is never absorbed).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string assembly(const Options& o, const fs::path& blob_path, std::string_view blob) {
  const std::string symbol = "orvane_ui_" + o.name + "_blob";
  std::ostringstream s;
  s << "# Generated by pack_assets from " << o.input.generic_string() << "; do not edit.\n"
    << "\t.section .rodata." << symbol << ",\"a\",@progbits\n"
    << "\t.globl " << symbol << "\n"
    << "\t.hidden " << symbol << "\n"
    << "\t.type " << symbol << ", @object\n"
    << "\t.balign 16\n"
    << symbol << ":\n"
    << "\t.incbin " << literal(fs::absolute(blob_path).string()) << "\n"
    << "\t.size " << symbol << ", " << blob.size()
    << "\n"
    // The blob's fingerprint makes the text differ whenever the included bytes do.
    << "\t.ident " << literal("orvane ui assets " + hex(fingerprint(blob))) << "\n"
    << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

std::string table_source(const Options& o, const std::vector<File>& files, std::size_t total) {
  const std::string symbol = "orvane_ui_" + o.name + "_blob";
  std::ostringstream s;
  s << "// Generated by pack_assets from " << o.input.generic_string() << "; do not edit.\n"
    << "// Files: " << files.size() << ", stored bytes: " << total << ", listing " << o.listing
    << ".\n"
    << "#include <cstdint>\n#include <span>\n\n#include \"embed/embedded_asset.hpp\"\n\n";
  if (files.empty()) {
    s << "namespace orvane::ui {\n\nstd::span<const EmbeddedAsset> " << o.name
      << "() { return {}; }\n\n}  // namespace orvane::ui\n";
    return s.str();
  }
  // A known bound makes every slice a constant expression: the table is built by the linker.
  s << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " << symbol << "["
    << total << "];\n\n"
    << "namespace orvane::ui {\n\nnamespace {\n\nconstexpr EmbeddedAsset kAssets[] = {\n";
  std::size_t offset = 0;
  for (const auto& f : files) {
    s << "    {" << literal(f.path) << ", {" << symbol << " + " << offset << ", " << f.stored.size()
      << "}, " << f.plain_size << "},\n";
    offset += f.stored.size();
  }
  s << "};\n\n}  // namespace\n\nstd::span<const EmbeddedAsset> " << o.name
    << "() { return kAssets; }\n\n}  // namespace orvane::ui\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) return 2;
  auto files = list_files(options->input);
  if (!files) return 1;
  const fs::path cache = options->output / "cache";
  std::error_code made;
  fs::create_directories(cache, made);
  compress_all(*files, options->quality, cache);
  prune_cache(cache, *files);

  std::string blob;
  for (const auto& f : *files) {
    if (!f.error.empty()) {
      fail(f.error);
      return 1;
    }
    blob += f.stored;
  }

  std::error_code ec;
  fs::create_directories(options->output, ec);
  const fs::path base = options->output / options->name;
  const fs::path blob_path = base.string() + ".bin";
  if (!write_if_changed(blob_path, blob) ||
      !write_if_changed(base.string() + ".s", assembly(*options, blob_path, blob)) ||
      !write_if_changed(base.string() + ".cpp", table_source(*options, *files, blob.size()))) {
    fail("cannot write to " + options->output.string());
    return 1;
  }
  return 0;
}
