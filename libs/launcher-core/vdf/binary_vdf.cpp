#include "launcher-core/vdf/binary_vdf.hpp"

#include <algorithm>

namespace orvane::core {

namespace {

constexpr std::uint8_t kMap = 0x00;
constexpr std::uint8_t kString = 0x01;
constexpr std::uint8_t kInt32 = 0x02;
constexpr std::uint8_t kEnd = 0x08;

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
  p = static_cast<std::size_t>(nul - bytes.begin()) + 1;
  return text;
}

}  // namespace

bool VdfValue::operator==(const VdfValue& other) const {
  return value == other.value;
}

std::optional<VdfValue::Map> read_binary_vdf(std::span<const std::uint8_t> bytes,
                                             std::size_t& position, std::size_t depth) {
  if (depth > kMaxVdfDepth) return std::nullopt;
  std::size_t p = position;
  VdfValue::Map entries;
  for (;;) {
    if (p >= bytes.size()) return std::nullopt;
    const std::uint8_t type = bytes[p++];
    if (type == kEnd) break;
    if (p >= bytes.size()) return std::nullopt;
    auto key = read_terminated(bytes, p);
    if (!key) return std::nullopt;
    VdfValue value;
    if (type == kMap) {
      auto nested = read_binary_vdf(bytes, p, depth + 1);
      if (!nested) return std::nullopt;
      value.value = std::move(*nested);
    } else if (type == kString) {
      if (p >= bytes.size()) return std::nullopt;
      auto text = read_terminated(bytes, p);
      if (!text) return std::nullopt;
      value.value = std::move(*text);
    } else if (type == kInt32) {
      if (bytes.size() - p < 4) return std::nullopt;
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes[p + i]} << (8 * i);
      value.value = static_cast<std::int32_t>(v);
      p += 4;
    } else if (const std::size_t n = raw_size(type); n != 0) {
      if (bytes.size() - p < n) return std::nullopt;
      value.value =
          VdfValue::Raw{type, std::string(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(p + n))};
      p += n;
    } else {
      return std::nullopt;
    }
    entries.push_back({std::move(*key), std::move(value)});
    if (p >= bytes.size()) return std::nullopt;
  }
  position = p;
  return entries;
}

std::optional<VdfValue::Map> read_binary_vdf_document(std::span<const std::uint8_t> bytes) {
  std::size_t position = 0;
  auto root = read_binary_vdf(bytes, position);
  if (!root || position != bytes.size()) return std::nullopt;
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
    if (const auto* map = std::get_if<VdfValue::Map>(&v)) {
      write_binary_vdf(*map, out);
    } else if (const auto* text = std::get_if<std::string>(&v)) {
      out += *text;
      out.push_back('\0');
    } else if (const auto* number = std::get_if<std::int32_t>(&v)) {
      const auto u = static_cast<std::uint32_t>(*number);
      for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    } else {
      out += std::get<VdfValue::Raw>(v).bytes;
    }
  }
  out.push_back(static_cast<char>(kEnd));
}

}  // namespace orvane::core
