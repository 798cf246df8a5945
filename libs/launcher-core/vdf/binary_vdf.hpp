#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// The most entries (key-value pairs at any depth) a read builds. A tree takes some 150 bytes an
// entry whatever its bytes took in the file (an empty entry takes three), so the file's size
// alone does not bound it. The largest real shortcuts.vdf, a library a ROM manager has filled
// with thousands of games, holds about 21 entries a shortcut (the shortcut, its 18 fields, a tags
// map of a few tags): 10,000 shortcuts at 32 entries leaves room for long tag lists and holds a
// read to some 50 MiB.
inline constexpr std::size_t kMaxVdfEntries = 10'000 * 32;

// Why a map body could not be read.
struct VdfReadError {
  enum class Kind {
    unreadable,        // malformed, with no detail of where or why
    too_many_entries,  // more entries than the read's budget; the rest was not looked at
  };
  Kind kind = Kind::unreadable;
  std::size_t max_entries = 0;  // the budget, for too_many_entries

  std::string message() const;
  bool operator==(const VdfReadError&) const = default;
};

// Reads one map body starting at `position` and moves it past the body's closing 0x08.
// Every malformed input gives an error, with no partial tree and `position` unmoved; so does a
// body of more than `max_entries` entries, nested ones included.
std::expected<VdfValue::Map, VdfReadError> read_binary_vdf(
    std::span<const std::uint8_t> bytes, std::size_t& position,
    std::size_t max_entries = kMaxVdfEntries);

// A whole document: the root's entries, with no byte left after the root's 0x08.
std::expected<VdfValue::Map, VdfReadError> read_binary_vdf_document(
    std::span<const std::uint8_t> bytes, std::size_t max_entries = kMaxVdfEntries);

// Appends the entries of one map body and its closing 0x08.
void write_binary_vdf(const VdfValue::Map& entries, std::string& out);

}  // namespace orvane::core
