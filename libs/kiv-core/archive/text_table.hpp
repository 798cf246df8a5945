#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// Copies of many short texts in a few large blocks; each copy lives as long as the store.
class TextStore {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return std::string_view("", 0);
    if (text.size() > left_) {
      const auto size = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// A table from text to a value, open addressing with linear probing, for the hundred thousand
// short keys of one archive. It keeps its own copies of the keys. Values start value-initialized.
template <class Value>
class TextTable {
 public:
  explicit TextTable(std::size_t expected) {
    slots_.resize(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2 + 1)));
  }

  // The value under `key`, added when missing; `second` tells whether it was.
  std::pair<Value*, bool> find_or_add(std::string_view key) {
    const auto hash = std::hash<std::string_view>{}(key);
    auto* slot = &slots_[probe(key, hash)];
    if (slot->data != nullptr) return {&slot->value, false};
    const auto kept = keys_.keep(key);
    slot->data = kept.data();
    slot->size = kept.size();
    slot->hash = hash;
    if (++count_ * 4 > slots_.size() * 3) {
      grow();
      slot = &slots_[probe(key, hash)];
    }
    return {&slot->value, true};
  }

  bool contains(std::string_view key) const {
    return slots_[probe(key, std::hash<std::string_view>{}(key))].data != nullptr;
  }

 private:
  struct Slot {
    const char* data = nullptr;  // none: an empty slot
    std::size_t size = 0;
    std::size_t hash = 0;
    Value value{};
  };

  // The index of the slot holding `key`, or of the empty slot where it would go.
  std::size_t probe(std::string_view key, std::size_t hash) const {
    const auto mask = slots_.size() - 1;
    for (auto at = hash & mask;; at = (at + 1) & mask) {
      const auto& slot = slots_[at];
      if (slot.data == nullptr) return at;
      if (slot.hash == hash && std::string_view(slot.data, slot.size) == key) return at;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const auto mask = slots_.size() - 1;
    for (auto& slot : old) {
      if (slot.data == nullptr) continue;
      auto at = slot.hash & mask;
      while (slots_[at].data != nullptr) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  TextStore keys_;
  std::size_t count_ = 0;
};

}  // namespace kiv
