/*
 * Finds embedded web files and unpacks them from Brotli. embedded_asset_set joins the interface's
 * file table with the host's script hashes; get_asset then chains find_asset and decompress_asset,
 * reporting a missing path or damaged data as an AssetError.
 */
#include "manifest/asset_set.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace orvane::manifest {

namespace {

// Lets unique_ptr free the C decoder state on every way out of decompress_asset, the corrupt one
// included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

AssetSet embedded_asset_set(std::vector<std::string> global_script_hashes) {
  AssetSet set;
  set.files = ui::embedded_assets();
  set.global_script_hashes = std::move(global_script_hashes);
  set.page_script_hashes.emplace("/index.html", std::vector<std::string>{});
  return set;
}

const ui::EmbeddedAsset* find_asset(const AssetSet& assets, std::string_view path) {
  // The binary search relies on the table being sorted by path. It gives the first entry not less
  // than the path, so equality is checked as well: with "/a.js" and "/c.js" stored, "/b.js" lands
  // on "/c.js" and yields nullptr.
  const auto it = std::ranges::lower_bound(assets.files, path, {}, &ui::EmbeddedAsset::path);
  return it != assets.files.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, AssetError> get_asset(const AssetSet& assets, std::string_view path) {
  const ui::EmbeddedAsset* asset = find_asset(assets, path);
  if (asset == nullptr)
    return std::unexpected(AssetError{AssetError::Kind::not_found, std::string(path)});
  return decompress_asset(*asset);
}

std::expected<std::string, AssetError> decompress_asset(const ui::EmbeddedAsset& asset) {
  auto corrupt = [&] {
    return std::unexpected(AssetError{AssetError::Kind::corrupt, std::string(asset.path)});
  };
  // Null allocator arguments select the library's default allocation. A null decoder means memory
  // ran out, which says nothing about the asset, so it throws instead of returning corrupt.
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) throw std::bad_alloc();

  // The plain size is known, so the output goes straight into a buffer of exactly that size;
  // a stream that wants more room, or stops short, does not match its table entry.
  std::string plain(asset.plain_size, '\0');
  std::size_t in_left = asset.stored.size();
  const std::uint8_t* in = asset.stored.data();
  std::size_t out_left = plain.size();
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &out, nullptr);
  // The call has lowered both counters by what it consumed and wrote, so success alone is not
  // enough. A table size of 100 for a stream of 90 bytes leaves out_left at 10, and bytes after
  // the stream's end leave in_left above 0.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out_left != 0) return corrupt();
  return plain;
}

}  // namespace orvane::manifest
