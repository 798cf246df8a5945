/*
 * Reads Steam's binary key-value bytes into a tree of entries and writes such a tree back. Both
 * read functions go through one Reader per call, whose body() calls itself for nested maps while a
 * single entry count runs across all depths. Writing mirrors the layout that reading expects,
 * which is type byte, key, 0x00, value, so a document that was read comes out again byte for byte.
 */
#include "launcher-core/vdf/binary_vdf.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace orvane::core {

namespace {

constexpr std::uint8_t kMap = 0x00;
constexpr std::uint8_t kString = 0x01;
constexpr std::uint8_t kInt32 = 0x02;
// Closes a map body and has neither key nor value after it, unlike the other type bytes.
constexpr std::uint8_t kEnd = 0x08;

// Zero means an unknown type. body() then gives up, because without a size it cannot tell where
// the next entry starts.
std::size_t raw_size(std::uint8_t type) {
  switch (type) {
    case 0x03:
    case 0x04:
    case 0x06:
      return 4;
    case 0x07:
    case 0x0A:
      return 8;
    default:
      return 0;
  }
}

// The bytes up to the next 0x00 from `p`, moving `p` past it; nothing when there is none.
std::optional<std::string> read_terminated(std::span<const std::uint8_t> bytes, std::size_t& p) {
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(p);
  const auto nul = std::find(begin, bytes.end(), std::uint8_t{0});
  if (nul == bytes.end()) return std::nullopt;
  std::string text(begin, nul);
  // With the bytes 'a', 'b', 0x00 and `p` at 0, the text is "ab" and `p` becomes 3.
  p = static_cast<std::size_t>(nul - bytes.begin()) + 1;
  return text;
}

}  // namespace

// Values of different kinds are never equal, even if they would be written with the same content
// bytes. Defined here because comparing maps needs the complete VdfEntry, which the header
// declares only after VdfValue.
bool VdfValue::operator==(const VdfValue& other) const {
  return value == other.value;
}

namespace {

// One read: the input and what is left of the entry budget, shared by every depth.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t max_entries)
      : bytes_(bytes), max_entries_(max_entries) {}

  std::expected<VdfValue::Map, VdfReadError> body(std::size_t& position, std::size_t depth) {
    // The root comes in with depth 1, so 64 levels are read and the 65th is refused.
    if (depth > kMaxVdfDepth) return unreadable();
    // Works on a copy and stores it back only after the closing byte, so that a failure at any
    // depth leaves the caller's position unmoved.
    std::size_t p = position;
    VdfValue::Map entries;
    for (;;) {
      if (p >= bytes_.size()) return unreadable();
      const std::uint8_t type = bytes_[p++];
      if (type == kEnd) break;
      // Counted before the value is read, so that a nested map past the budget stops here too.
      if (++entries_ > max_entries_)
        return std::unexpected(VdfReadError{VdfReadError::Kind::too_many_entries, max_entries_});
      if (p >= bytes_.size()) return unreadable();
      auto key = read_terminated(bytes_, p);
      if (!key) return unreadable();
      VdfValue value;
      if (type == kMap) {
        // Moves `p` past the nested map's own closing byte, so the loop goes on with the next
        // entry of this map.
        auto nested = body(p, depth + 1);
        if (!nested) return nested;
        value.value = std::move(*nested);
      } else if (type == kString) {
        if (p >= bytes_.size()) return unreadable();
        auto text = read_terminated(bytes_, p);
        if (!text) return unreadable();
        value.value = std::move(*text);
      } else if (type == kInt32) {
        // `p` is never beyond the end here, so the subtraction cannot wrap.
        if (bytes_.size() - p < 4) return unreadable();
        std::uint32_t v = 0;
        // Least significant byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The unsigned type
        // keeps the shift of the top byte well defined, and FF FF FF FF becomes -1 in the cast
        // below.
        for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[p + i]} << (8 * i);
        value.value = static_cast<std::int32_t>(v);
        p += 4;
      } else if (const std::size_t n = raw_size(type); n != 0) {
        if (bytes_.size() - p < n) return unreadable();
        value.value =
            VdfValue::Raw{type, std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(p),
                                            bytes_.begin() + static_cast<std::ptrdiff_t>(p + n))};
        p += n;
      } else {
        return unreadable();
      }
      entries.push_back({std::move(*key), std::move(value)});
      if (p >= bytes_.size()) return unreadable();
    }
    position = p;
    return entries;
  }

 private:
  static std::unexpected<VdfReadError> unreadable() {
    return std::unexpected(VdfReadError{VdfReadError::Kind::unreadable});
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t max_entries_;
  // Never reset within a read, so siblings and nested maps draw on the same budget.
  std::size_t entries_ = 0;
};

}  // namespace

std::string VdfReadError::message() const {
  switch (kind) {
    case Kind::unreadable:
      break;
    case Kind::too_many_entries:
      return "the document holds more than the " + std::to_string(max_entries) + " entries allowed";
  }
  return "the document is not binary VDF";
}

std::expected<VdfValue::Map, VdfReadError> read_binary_vdf(std::span<const std::uint8_t> bytes,
                                                           std::size_t& position,
                                                           std::size_t max_entries) {
  return Reader(bytes, max_entries).body(position, 1);
}

std::expected<VdfValue::Map, VdfReadError> read_binary_vdf_document(
    std::span<const std::uint8_t> bytes, std::size_t max_entries) {
  std::size_t position = 0;
  auto root = read_binary_vdf(bytes, position, max_entries);
  // A lone 08 is an empty document, but 08 00 is refused because a byte is left over.
  if (root && position != bytes.size())
    return std::unexpected(VdfReadError{VdfReadError::Kind::unreadable});
  return root;
}

void write_binary_vdf(const VdfValue::Map& entries, std::string& out) {
  for (const VdfEntry& e : entries) {
    const auto& v = e.value.value;
    if (std::holds_alternative<VdfValue::Map>(v)) {
      out.push_back(static_cast<char>(kMap));
    } else if (std::holds_alternative<std::string>(v)) {
      out.push_back(static_cast<char>(kString));
    } else if (std::holds_alternative<std::int32_t>(v)) {
      out.push_back(static_cast<char>(kInt32));
    } else {
      out.push_back(static_cast<char>(std::get<VdfValue::Raw>(v).type));
    }
    out += e.key;
    out.push_back('\0');
    // The key stands between the type byte and the value, hence the second look at the kind. For a
    // map, the recursive call also writes the closing byte.
    if (const auto* map = std::get_if<VdfValue::Map>(&v)) {
      write_binary_vdf(*map, out);
    } else if (const auto* text = std::get_if<std::string>(&v)) {
      out += *text;
      out.push_back('\0');
    } else if (const auto* number = std::get_if<std::int32_t>(&v)) {
      const auto u = static_cast<std::uint32_t>(*number);
      // Mirrors the read: 513 goes out as 01 02 00 00.
      for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    } else {
      out += std::get<VdfValue::Raw>(v).bytes;
    }
  }
  out.push_back(static_cast<char>(kEnd));
}

}  // namespace orvane::core
