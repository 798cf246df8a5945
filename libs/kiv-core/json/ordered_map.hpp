#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// A map that keeps the order of a JSON object. Setting a key that is there keeps its place and
// replaces its value, which is how a key repeated in a file is read. Lookups scan: these maps
// are small (a manifest's dependencies), and big tables use hash maps of their own.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  V* find(std::string_view key) {
    for (auto& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  const V* find(std::string_view key) const {
    for (const auto& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value in place, or appends a new entry.
  V& set(std::string key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }

  // Appends an entry without looking for the key: for readers that keep their own index of
  // the keys they have seen (a large listing would make set() quadratic).
  V& append_new(std::string key, V value) {
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }
  V& value_at(std::size_t i) { return entries_[i].second; }
  // Gives back the room a growing map took beyond its entries.
  void shrink_to_fit() { entries_.shrink_to_fit(); }

  // Removes the entry; the others keep their order. True when it was there.
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace kiv
