/*
 * Keeps one result slot per embedded file, at the same index as in the table. Page requests and
 * the warm-up thread both go through get, where the slot's once_flag lets one of them decompress.
 */
#include "manifest/plain_assets.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "manifest/asset_set.hpp"

namespace orvane::manifest {

// A once_flag can be neither copied nor moved, hence the fixed array.
struct PlainAssets::Entry {
  std::once_flag once;
  std::optional<std::expected<Bytes, AssetError>> result;
};

PlainAssets::PlainAssets(std::span<const ui::EmbeddedAsset> files)
    : files_(files), entries_(std::make_unique<Entry[]>(files.size())) {}

// Entry is complete here, as unique_ptr needs. `warmer_` is declared last and so destroyed first:
// it is stopped and joined while the entries still exist.
PlainAssets::~PlainAssets() = default;

std::expected<PlainAssets::Bytes, AssetError> PlainAssets::get(const ui::EmbeddedAsset& file) {
  // Compares addresses, so an equal copy of an entry throws.
  if (&file < files_.data() || &file >= files_.data() + files_.size())
    throw std::invalid_argument("PlainAssets::get: not an entry of its table");
  Entry& entry = entries_[static_cast<std::size_t>(&file - files_.data())];
  std::call_once(entry.once, [&] {
    auto plain = decompress_asset(file);
    if (plain) {
      entry.result.emplace(std::make_shared<const std::string>(std::move(*plain)));
    } else {
      // Errors are kept too, so a failed file is not tried again.
      entry.result.emplace(std::unexpected(std::move(plain.error())));
    }
  });
  return *entry.result;
}

void PlainAssets::warm_up(std::uint64_t max_plain_size) {
  // Stays joinable after the thread has finished, which makes later calls do nothing.
  if (warmer_.joinable()) return;
  std::vector<const ui::EmbeddedAsset*> order;
  for (const auto& file : files_) {
    if (file.plain_size <= max_plain_size) order.push_back(&file);
  }
  std::ranges::stable_sort(order, {}, &ui::EmbeddedAsset::plain_size);
  warmer_ = std::jthread([this, order = std::move(order)](std::stop_token stop) {
    for (const auto* file : order) {
      // Checked between files, so destruction may wait for the one in progress.
      if (stop.stop_requested()) return;
      (void)get(*file);
    }
  });
}

}  // namespace orvane::manifest
