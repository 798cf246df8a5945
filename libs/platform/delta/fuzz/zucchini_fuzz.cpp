// libFuzzer entry for the Zucchini applier.
//
// Input: one flag byte, a u16 (little-endian) old-file length, that many old-file bytes (fewer
// if the input ends), then the patch. Flags:
//   bit 0  write the old file's size and CRC-32 into the patch header, so inputs get past the
//          old-file check and reach the elements
//   bit 1  bound the new size by (flags >> 3) * 8 bytes instead of 1 MiB
//   bit 2  when only the new CRC-32 is wrong, write the produced file's CRC-32 into the header
//          and apply again: that must succeed with the same bytes
// Whatever the input, the applier must return without a sanitizer report, and a success must
// agree with the header and with the into-buffer form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/delta/zucchini_apply.hpp"
#include "platform/delta/zucchini_patch.hpp"

namespace delta = orvane::platform::delta;

namespace {

void put32(std::vector<std::uint8_t>& patch, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) patch[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::size_t old_length = std::min<std::size_t>(data[1] | (data[2] << 8), rest.size());
  const auto old_file = rest.first(old_length);
  std::vector<std::uint8_t> patch(rest.begin() + static_cast<std::ptrdiff_t>(old_length),
                                  rest.end());
  const std::uint64_t bound =
      (flags & 2) != 0 ? static_cast<std::uint64_t>(flags >> 3) * 8 : 1 << 20;

  if ((flags & 1) != 0 && patch.size() >= 24) {
    put32(patch, 8, static_cast<std::uint32_t>(old_file.size()));
    put32(patch, 12, delta::zucchini_crc32(old_file));
  }

  auto out = delta::apply_zucchini(old_file, patch, bound);
  auto new_size = delta::zucchini_new_size(patch);
  if (out) {
    check(new_size.has_value() && out->size() == *new_size && out->size() <= bound);
    auto header = delta::read_zucchini_header(patch);
    check(header.has_value() && delta::zucchini_crc32(*out) == header->new_crc);
  }
  if (!new_size || *new_size > bound) return 0;

  std::vector<std::uint8_t> buffer(*new_size);
  auto into = delta::apply_zucchini_into(old_file, patch, buffer);
  check(into.has_value() == out.has_value());
  if (out) check(buffer == *out);
  if (!out) check(into.error().kind == out.error().kind);

  if ((flags & 4) != 0 && !out &&
      out.error().kind == delta::ZucchiniError::Kind::new_file_mismatch) {
    put32(patch, 20, delta::zucchini_crc32(buffer));
    auto again = delta::apply_zucchini(old_file, patch, bound);
    check(again.has_value() && *again == buffer);
  }
  return 0;
}
