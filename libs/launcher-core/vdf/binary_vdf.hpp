#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvane::core {

struct VdfEntry;

// A value of Steam's binary key-value format. Keys and strings are byte strings without 0x00,
// kept exactly as read (no UTF-8 check). Raw carries the types this code does not interpret
// (0x03, 0x04, 0x06 with 4 bytes; 0x07, 0x0A with 8 bytes) through unchanged.
struct VdfValue {
  using Map = std::vector<VdfEntry>;
  struct Raw {
    std::uint8_t type = 0;
    std::string bytes;
    bool operator==(const Raw&) const = default;
  };

  std::variant<Map, std::string, std::int32_t, Raw> value;

  bool is_map() const { return std::holds_alternative<Map>(value); }
  Map* map() { return std::get_if<Map>(&value); }
  const Map* map() const { return std::get_if<Map>(&value); }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const std::int32_t* int32() const { return std::get_if<std::int32_t>(&value); }

  bool operator==(const VdfValue&) const;
};

// One key-value pair of a map; a map keeps the file's order and its duplicate keys.
struct VdfEntry {
  std::string key;
  VdfValue value;
  bool operator==(const VdfEntry&) const = default;
};

// Maps nested deeper than this (the root counting as one) are refused as unreadable, so that a
// crafted file cannot exhaust the stack. Steam's shortcuts.vdf nests four deep.
inline constexpr std::size_t kMaxVdfDepth = 64;

// Reads one map body starting at `position` and moves it past the body's closing 0x08.
// Every malformed input gives nothing, with no partial tree; `depth` is the nesting of the
// body being read (1 for a document's root).
std::optional<VdfValue::Map> read_binary_vdf(std::span<const std::uint8_t> bytes,
                                             std::size_t& position, std::size_t depth = 1);

// A whole document: the root's entries, with no byte left after the root's 0x08.
std::optional<VdfValue::Map> read_binary_vdf_document(std::span<const std::uint8_t> bytes);

// Appends the entries of one map body and its closing 0x08.
void write_binary_vdf(const VdfValue::Map& entries, std::string& out);

}  // namespace orvane::core
