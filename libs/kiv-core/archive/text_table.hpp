#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// A table from text to a value, open addressing with linear probing, for the hundred thousand
// short keys of one archive. It keeps no copies: a new key's text is what the caller's `keep`
// gives back for it, and must outlive the table. Values start value-initialized; a value's
// address holds until the next key is added.
//
// The slots are two small arrays: one-byte tags (seven bits of the hash, zero for an empty slot),
// which stay in cache, and the number of the slot's entry. The entries themselves (key, hash and
// value) lie one after another in the order they were added, so a table only touches the memory
// its keys need, adding a key writes at the end, and a walk over it is in adding order.
template <class Value>
class TextTable {
 public:
  explicit TextTable(std::size_t expected) {
    const auto size = std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2 + 1));
    tags_.resize(size);
    index_ = std::make_unique_for_overwrite<std::uint32_t[]>(size);
    entries_.reserve(expected);
  }

  // The value under `key`, added when missing; `second` tells whether it was. A new key is
  // stored as the text `keep(key)` returns, which must equal it.
  template <class Keep>
  std::pair<Value*, bool> find_or_add(std::string_view key, Keep&& keep) {
    const auto hash = hash_of(key);
    const auto at = probe(key, hash);
    if (tags_[at] != 0) return {&entries_[index_[at]].value, false};
    const std::string_view kept = keep(key);
    tags_[at] = tag_of(hash);
    index_[at] = static_cast<std::uint32_t>(entries_.size());
    auto& added = entries_.emplace_back(
        Entry{kept.empty() ? "" : kept.data(), static_cast<std::uint32_t>(kept.size()), hash, {}});
    if (entries_.size() * 4 > tags_.size() * 3) grow();
    return {&added.value, true};
  }
  // The same for keys whose text outlives the table as it is.
  std::pair<Value*, bool> find_or_add(std::string_view key) {
    return find_or_add(key, [](std::string_view k) { return k; });
  }


  // Calls `visit(key, value)` for every entry, in the order they were added.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& e : entries_) visit(std::string_view(e.data, e.size), e.value);
  }

 private:
  // Keys are entry names, far below 4 GiB, and the slot index uses only the hash's low bits.
  struct Entry {
    const char* data;
    std::uint32_t size;
    std::uint32_t hash;
    Value value;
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
    const auto mask = tags_.size() - 1;
    const auto tag = tag_of(hash);
    for (auto at = hash & mask;; at = (at + 1) & mask) {
      const auto t = tags_[at];
      if (t == 0) return at;
      if (t == tag) {
        const auto& e = entries_[index_[at]];
        if (e.hash == hash && std::string_view(e.data, e.size) == key) return at;
      }
    }
  }

  void grow() {
    const auto size = tags_.size() * 2;
    std::vector<std::uint8_t>(size).swap(tags_);
    index_ = std::make_unique_for_overwrite<std::uint32_t[]>(size);
    const auto mask = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      auto at = entries_[i].hash & mask;
      while (tags_[at] != 0) at = (at + 1) & mask;
      tags_[at] = tag_of(entries_[i].hash);
      index_[at] = static_cast<std::uint32_t>(i);
    }
  }

  std::vector<std::uint8_t> tags_;
  std::unique_ptr<std::uint32_t[]> index_;
  std::vector<Entry> entries_;
};

}  // namespace kiv
