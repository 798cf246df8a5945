#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/delta/zucchini_error.hpp"

// Applies patches in the Zucchini format. Raw elements (bytes matched as bytes) are applied;
// an element of an executable type (PE, ELF, DEX, ZTF) needs a disassembler this build does not
// have, and fails the apply with Kind::unsupported_element.
//
// Nothing in a patch drives a read past its input or the old file, nor an allocation past
// `max_new_size` (the new file) or the patch's own size (the element list): the new size is
// checked against the bound before the output exists, and every count is checked against the
// bytes left before it is used.
namespace orvane::platform::delta {

// Whether `patch` begins with the magic of the Zucchini format, "Zucc".
bool is_zucchini_patch(std::span<const std::uint8_t> patch);

// The size of the file a patch produces, read from its header (magic and version checked).
std::expected<std::uint64_t, ZucchiniError> zucchini_new_size(std::span<const std::uint8_t> patch);

// The new file in a fresh buffer. Checks, in order: the whole container and the element
// headers (types, versions, regions), the new size against the bound, the old file's size and
// CRC-32, each element's streams as it is applied, then the new file's CRC-32.
std::expected<std::vector<std::uint8_t>, ZucchiniError> apply_zucchini(
    std::span<const std::uint8_t> old_file, std::span<const std::uint8_t> patch,
    std::uint64_t max_new_size);

// The same into the caller's buffer, which must be exactly zucchini_new_size() bytes and must
// not overlap the old file. After a failure its content is unspecified.
std::expected<void, ZucchiniError> apply_zucchini_into(std::span<const std::uint8_t> old_file,
                                                       std::span<const std::uint8_t> patch,
                                                       std::span<std::uint8_t> out);

// The old file read from disk into memory (no mapping, so a file changed meanwhile cannot fault
// the process). The bound and the file's size are checked against the header before it is read.
std::expected<std::vector<std::uint8_t>, ZucchiniError> apply_zucchini(
    const std::filesystem::path& old_file, std::span<const std::uint8_t> patch,
    std::uint64_t max_new_size);

}  // namespace orvane::platform::delta
