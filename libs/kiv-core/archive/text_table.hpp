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
// short keys of one archive. With `Copies` it keeps its own copies of the keys; without, the
// caller's texts must outlive the table. Values start value-initialized.
//
// Probing reads a separate array of one-byte tags (seven bits of the hash, zero for an empty
// slot), small enough to stay in cache, and touches a slot only when its tag matches: adding a
// new key then costs no wait on a slot far out in memory.
template <class Value, bool Copies = true>
class TextTable {
 public:
  explicit TextTable(std::size_t expected) {
    const auto size = std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2 + 1));
    tags_.resize(size);
    slots_.resize(size);
  }

  // The value under `key`, added when missing; `second` tells whether it was.
  std::pair<Value*, bool> find_or_add(std::string_view key) {
    const auto hash = hash_of(key);
    auto at = probe(key, hash);
    if (tags_[at] != 0) return {&slots_[at].value, false};
    if constexpr (Copies) key = keys_.keep(key);
    tags_[at] = tag_of(hash);
    slots_[at].data = key.empty() ? "" : key.data();
    slots_[at].size = static_cast<std::uint32_t>(key.size());
    slots_[at].hash = hash;
    if (++count_ * 4 > slots_.size() * 3) {
      grow();
      at = probe(key, hash);
    }
    return {&slots_[at].value, true};
  }

  bool contains(std::string_view key) const { return tags_[probe(key, hash_of(key))] != 0; }

  // Calls `visit(key, value)` for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (tags_[i] != 0) visit(std::string_view(slots_[i].data, slots_[i].size), slots_[i].value);
    }
  }

 private:
  // Keys are entry names, far below 4 GiB, and the slot index uses only the hash's low bits.
  struct Slot {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
    Value value{};
  };

  static std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }
  // The top seven bits, which the slot index does not use until the table is huge.
  static std::uint8_t tag_of(std::uint32_t hash) {
    return static_cast<std::uint8_t>(0x80u | (hash >> 25));
  }

  // The index of the slot holding `key`, or of the empty slot where it would go.
  std::size_t probe(std::string_view key, std::uint32_t hash) const {
    const auto mask = slots_.size() - 1;
    const auto tag = tag_of(hash);
    for (auto at = hash & mask;; at = (at + 1) & mask) {
      const auto t = tags_[at];
      if (t == 0) return at;
      if (t == tag) {
        const auto& slot = slots_[at];
        if (slot.hash == hash && std::string_view(slot.data, slot.size) == key) return at;
      }
    }
  }

  void grow() {
    std::vector<std::uint8_t> old_tags(tags_.size() * 2);
    std::vector<Slot> old(slots_.size() * 2);
    old_tags.swap(tags_);
    old.swap(slots_);
    const auto mask = slots_.size() - 1;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old_tags[i] == 0) continue;
      auto at = old[i].hash & mask;
      while (tags_[at] != 0) at = (at + 1) & mask;
      tags_[at] = old_tags[i];
      slots_[at] = std::move(old[i]);
    }
  }

  std::vector<std::uint8_t> tags_;
  std::vector<Slot> slots_;
  TextStore keys_;
  std::size_t count_ = 0;
};

}  // namespace kiv
