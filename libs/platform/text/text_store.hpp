#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace orvane::platform::text {

// Copies of many short texts in a few large blocks; each copy lives as long as the store and
// never moves. A block's room is not touched until a copy lands in it, so a generous first block
// (sized to a bound on what will be kept) costs only the memory that is used.
class TextStore {
 public:
  TextStore() = default;
  explicit TextStore(std::size_t first_block) {
    if (first_block > 0) add_block(first_block);
  }

  std::string_view keep(std::string_view text) {
    if (text.empty()) return std::string_view("", 0);
    if (text.size() > left_) add_block(std::max(kBlock, text.size()));
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  void add_block(std::size_t size) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace orvane::platform::text
