// libFuzzer entry for the binary VDF reader: whatever the input, reading must end without a
// sanitizer report, an input read as a whole document must write back byte for byte, and an
// entry budget only ever cuts a read short.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "launcher-core/vdf/binary_vdf.hpp"

namespace core = orvane::core;

namespace {

// Small enough that inputs of a few hundred bytes cross it.
constexpr std::size_t kSmallBudget = 16;

std::size_t entries_in(const core::VdfValue::Map& map) {
  std::size_t n = map.size();
  for (const auto& e : map)
    if (const auto* nested = e.value.map()) n += entries_in(*nested);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto doc = core::read_binary_vdf_document(input);
  if (doc) {
    std::string out;
    core::write_binary_vdf(*doc, out);
    if (out.size() != size || std::memcmp(out.data(), data, size) != 0) __builtin_trap();
  }
  // Within the budget the read is the unbudgeted one; a refusal as malformed is one either way.
  auto small = core::read_binary_vdf_document(input, kSmallBudget);
  if (small) {
    if (!doc || *small != *doc || entries_in(*small) > kSmallBudget) __builtin_trap();
  } else if (small.error().kind == core::VdfReadError::Kind::unreadable) {
    if (doc) __builtin_trap();
  } else if (doc && entries_in(*doc) <= kSmallBudget) {
    __builtin_trap();
  }
  // A body read from inside the input moves the position only forward, and only on success.
  std::size_t position = size / 2;
  const std::size_t start = position;
  if (core::read_binary_vdf(input, position)) {
    if (position <= start || position > size) __builtin_trap();
  } else if (position != start) {
    __builtin_trap();
  }
  return 0;
}
