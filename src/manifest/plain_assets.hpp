#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "embed/embedded_asset.hpp"
#include "manifest/asset_error.hpp"

namespace orvane::manifest {

// The embedded files' plain bytes, each decompressed once and then kept, so that requests share
// one buffer instead of decompressing the file again. Safe to use from any thread.
class PlainAssets {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  explicit PlainAssets(std::span<const ui::EmbeddedAsset> files);
  // Waits for a warm-up still running.
  ~PlainAssets();
  PlainAssets(const PlainAssets&) = delete;
  PlainAssets& operator=(const PlainAssets&) = delete;

  // The plain bytes of `file`, an entry of the table given at construction. The first call
  // decompresses it (a second thread asking meanwhile waits for that one); later calls give the
  // kept bytes, or the same error.
  std::expected<Bytes, AssetError> get(const ui::EmbeddedAsset& file);

  // Decompresses, on a thread of its own, every file of at most `max_plain_size` bytes, smallest
  // first: the files of the first screen are then ready before the page asks for them, and the
  // thread that serves the page only hands them over. Larger files (the acknowledgements data)
  // wait until they are asked for. Once.
  void warm_up(std::uint64_t max_plain_size);

 private:
  struct Entry;
  std::span<const ui::EmbeddedAsset> files_;
  std::unique_ptr<Entry[]> entries_;
  std::jthread warmer_;
};

}  // namespace orvane::manifest
