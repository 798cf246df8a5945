/*
 * Rebuilds a new file from an old file and a patch, either between buffers in memory or with the
 * old file read from disk. Every path parses the patch and runs the layout check before
 * apply_parsed, which slices both files by the element offsets without testing them again. From
 * there the old file's size and CRC-32 are compared, each element is written into its own slice of
 * the output, and the CRC-32 of the whole output decides the outcome. The overload that takes a
 * path does only the reading itself and hands the bytes to the in-memory one.
 */
#include "platform/delta/zucchini_apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/delta/zucchini_patch.hpp"
#include "platform/fs/file_io.hpp"

namespace orvane::platform::delta {
namespace {

using Kind = ZucchiniError::Kind;

// The bare std::unexpected converts to a std::expected of whatever value type the caller returns,
// so functions yielding void, a size or a vector share this helper.
std::unexpected<ZucchiniError> fail(Kind kind, std::string text) {
  return std::unexpected(ZucchiniError{kind, std::move(text)});
}

// [begin, begin + length) inside [0, bound), begin itself included: the rule the format gives
// for equivalences, so a zero-length one still has to start inside its region.
bool range_inside(std::uint32_t begin, std::uint32_t length, std::size_t bound) {
  // The first test keeps the subtraction from wrapping, and subtracting avoids a 32-bit begin +
  // length that could wrap. With a bound of 10, [8, +2) passes, [8, +3) fails and [10, +0) fails.
  return begin < bound && length <= bound - begin;
}

// What can be checked from the header and element headers alone, before any file is touched:
// every element is of a type this build applies, its old region lies in the old file, and the
// new regions tile the new file in order. The tiling also bounds the work: each element writes
// only its own part of the output.
std::expected<void, ZucchiniError> check_layout(const ZucchiniPatch& patch) {
  // End of the new regions accepted so far. For a new file of 100 bytes, [0, +60) then [60, +40)
  // passes; a second region starting at 50 would overlap and one at 70 would leave a hole.
  std::uint64_t next_new = 0;
  for (std::size_t i = 0; i < patch.elements.size(); ++i) {
    const ZucchiniElement& e = patch.elements[i];
    if (e.type != kZucchiniRawElement) {
      return fail(Kind::unsupported_element,
                  fmt::format("element {}: {} elements are not supported (only raw elements are)",
                              i, zucchini_element_type_name(e.type)));
    }
    if (e.version != kZucchiniRawElementVersion) {
      return fail(Kind::unsupported_version,
                  fmt::format("element {}: raw element version {} is not supported (this build "
                              "reads version {})",
                              i, e.version, kZucchiniRawElementVersion));
    }
    // Raw elements have no references, so their reference streams hold nothing.
    if (!e.reference_delta.empty() || !e.pools.empty()) {
      return fail(Kind::malformed,
                  fmt::format("element {}: a raw element carries a reference delta ({} bytes) or "
                              "extra targets ({} pools)",
                              i, e.reference_delta.size(), e.pools.size()));
    }
    // Widened to 64 bits before adding, since an offset of 0xFFFFFFFF plus a length of 1 would
    // wrap to 0 in 32 bits. An empty region right at the end of the old file is accepted.
    if (std::uint64_t{e.old_offset} + e.old_length > patch.header.old_size) {
      return fail(Kind::malformed,
                  fmt::format("element {}: old region [{}, +{}) reaches past the old file's {} "
                              "bytes",
                              i, e.old_offset, e.old_length, patch.header.old_size));
    }
    // Equality refuses gaps and overlaps alike, and also elements listed out of order. A
    // zero-length region passes and leaves next_new where it was.
    if (e.new_offset != next_new) {
      return fail(Kind::malformed,
                  fmt::format("element {}: new region starts at {}, the previous one ends at {}", i,
                              e.new_offset, next_new));
    }
    next_new += e.new_length;
    if (next_new > patch.header.new_size) {
      return fail(Kind::malformed,
                  fmt::format("element {}: new region [{}, +{}) reaches past the new file's {} "
                              "bytes",
                              i, e.new_offset, e.new_length, patch.header.new_size));
    }
  }
  // Catches a tail that no element writes. A patch without elements gets through only when the new
  // file is empty.
  if (next_new != patch.header.new_size) {
    return fail(Kind::malformed, fmt::format("the elements cover {} of the new file's {} bytes",
                                             next_new, patch.header.new_size));
  }
  return {};
}

// Copies the equivalences and fills the gaps between them with extra data, in destination
// order, then adds the raw delta to the copied bytes.
std::expected<void, ZucchiniError> apply_element(const ZucchiniElement& e, std::size_t index,
                                                 std::span<const std::uint8_t> old_region,
                                                 std::span<std::uint8_t> new_region) {
  // The stream readers report plain text without knowing which element they read; this adds the
  // index and makes each such failure malformed.
  auto bad = [index](const std::string& what) {
    return fail(Kind::malformed, fmt::format("element {}: {}", index, what));
  };

  std::span<const std::uint8_t> extra = e.extra_data;
  std::size_t written = 0;
  // Moves `written` up to `end` by taking the gap from the front of the extra data: with 4 bytes
  // written and an end of 10, it takes 6. `end` must not lie below `written`, or the subtraction
  // wraps. On false nothing has been copied or advanced.
  auto fill_to = [&](std::size_t end) {
    const std::size_t gap = end - written;
    if (gap > extra.size()) return false;
    std::copy_n(extra.begin(), gap, new_region.begin() + static_cast<std::ptrdiff_t>(written));
    extra = extra.subspan(gap);
    written = end;
    return true;
  };

  ZucchiniEquivalenceReader equivalences(e);
  for (std::size_t n = 0;; ++n) {
    // Two layers to unwrap: the outer one holds a decoding error, the inner one is empty once the
    // streams are used up.
    auto next = equivalences.next();
    if (!next) return bad(next.error());
    if (!*next) break;
    const ZucchiniEquivalence q = **next;
    // The reader bounds offsets only to 32 bits; the region sizes are known here. Sources may jump
    // backwards or repeat, because their skips are signed, so each one needs its own check.
    if (!range_inside(q.src, q.length, old_region.size())) {
      return bad(fmt::format("equivalence {} [{}, +{}) reaches past the old region's {} bytes", n,
                             q.src, q.length, old_region.size()));
    }
    if (!range_inside(q.dst, q.length, new_region.size())) {
      return bad(fmt::format("equivalence {} [{}, +{}) reaches past the new region's {} bytes", n,
                             q.dst, q.length, new_region.size()));
    }
    // The reader never lets a destination start before the previous one ends.
    if (!fill_to(q.dst)) return bad("the extra data is shorter than the gaps it fills");
    std::copy_n(old_region.begin() + q.src, q.length, new_region.begin() + q.dst);
    written = std::size_t{q.dst} + q.length;
  }
  // The stretch after the last equivalence is a gap too. With no equivalences at all, the whole
  // region comes from the extra data.
  if (!fill_to(new_region.size())) return bad("the extra data is shorter than the gaps it fills");
  if (!extra.empty()) {
    return bad(fmt::format("{} bytes of extra data are left over", extra.size()));
  }

  // The raw delta walks the copied bytes in step with a second pass over the equivalences, which
  // the first pass has already checked.
  ZucchiniEquivalenceReader copies(e);
  // Raw delta offsets count copied bytes only, leaving out the gaps. With copies at destinations
  // 10 (+4) and 20 (+6), copy offset 5 passes the first copy, sets base to 4 and lands on byte 20
  // + (5 - 4) = 21.
  ZucchiniRawDeltaReader deltas(e);
  std::optional<ZucchiniEquivalence> current;
  if (auto first = copies.next(); first) current = *first;
  std::uint64_t base = 0;  // copy offset at which `current` starts
  for (;;) {
    auto next = deltas.next();
    if (!next) return bad(next.error());
    if (!*next) break;
    const ZucchiniRawDelta d = **next;
    // A loop, since one delta may skip several equivalences, and zero-length ones are always
    // stepped over. The reader's offsets strictly increase, so base never passes copy_offset and
    // the walk need not go back. Afterwards copy_offset lies in [base, base + length).
    while (current && base + current->length <= d.copy_offset) {
      base += current->length;
      auto following = copies.next();
      current = following ? *following : std::nullopt;
    }
    // With the equivalences used up, base has summed all their lengths, which is the total the
    // message gives.
    if (!current) {
      return bad(fmt::format("a raw delta at copy offset {} lies past the {} copied bytes",
                             d.copy_offset, base));
    }
    std::uint8_t& byte = new_region[current->dst + (d.copy_offset - base)];
    // The sum is taken modulo 256, so a diff can also lower a byte: 0xFE plus 5 gives 0x03.
    byte = static_cast<std::uint8_t>(byte + d.diff);
  }
  return {};
}

// Needs a patch that passed check_layout and an `out` of exactly new_size bytes, because subspan
// does not check its bounds. The old file is verified before the first byte of `out` is written.
std::expected<void, ZucchiniError> apply_parsed(const ZucchiniPatch& patch,
                                                std::span<const std::uint8_t> old_file,
                                                std::span<std::uint8_t> out) {
  const ZucchiniHeader& h = patch.header;
  if (old_file.size() != h.old_size) {
    return fail(Kind::old_file_mismatch,
                fmt::format("the old file is {} bytes, the patch is for one of {} bytes",
                            old_file.size(), h.old_size));
  }
  if (const std::uint32_t crc = zucchini_crc32(old_file); crc != h.old_crc) {
    return fail(
        Kind::old_file_mismatch,
        fmt::format("the old file's CRC-32 is {:08x}, the patch is for {:08x}", crc, h.old_crc));
  }
  for (std::size_t i = 0; i < patch.elements.size(); ++i) {
    const ZucchiniElement& e = patch.elements[i];
    auto applied = apply_element(e, i, old_file.subspan(e.old_offset, e.old_length),
                                 out.subspan(e.new_offset, e.new_length));
    // Stops at the first failing element, with the regions before it already written and its own
    // possibly half done.
    if (!applied) return applied;
  }
  // The stream checks prove only that the pieces fit together. A wrong but nonzero diff, for one,
  // passes them and shows up here.
  if (const std::uint32_t crc = zucchini_crc32(out); crc != h.new_crc) {
    return fail(Kind::new_file_mismatch,
                fmt::format("the patched file's CRC-32 is {:08x}, the patch promises {:08x}", crc,
                            h.new_crc));
  }
  return {};
}

std::expected<ZucchiniPatch, ZucchiniError> read_checked(std::span<const std::uint8_t> patch) {
  auto parsed = read_zucchini_patch(patch);
  if (!parsed) return parsed;
  if (auto layout = check_layout(*parsed); !layout) return std::unexpected(layout.error());
  return parsed;
}

}  // namespace

// Parses the header alone, so a size returned here says nothing about whether the elements behind
// it are well formed.
std::expected<std::uint64_t, ZucchiniError> zucchini_new_size(std::span<const std::uint8_t> patch) {
  auto header = read_zucchini_header(patch);
  if (!header) return std::unexpected(std::move(header.error()));
  return header->new_size;
}

std::expected<std::vector<std::uint8_t>, ZucchiniError> apply_zucchini(
    std::span<const std::uint8_t> old_file, std::span<const std::uint8_t> patch,
    std::uint64_t max_new_size) {
  auto parsed = read_checked(patch);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->header.new_size > max_new_size) {
    return fail(Kind::too_large, fmt::format("the new file would be {} bytes, over the {} allowed",
                                             parsed->header.new_size, max_new_size));
  }
  // Local until success, so a failed apply discards the partial output and the caller gets only
  // the error.
  std::vector<std::uint8_t> out(parsed->header.new_size);
  if (auto applied = apply_parsed(*parsed, old_file, out); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return out;
}

std::expected<void, ZucchiniError> apply_zucchini_into(std::span<const std::uint8_t> old_file,
                                                       std::span<const std::uint8_t> patch,
                                                       std::span<std::uint8_t> out) {
  auto parsed = read_checked(patch);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A larger buffer is refused as well, since the final CRC-32 runs over all of `out` and spare
  // bytes would change it.
  if (out.size() != parsed->header.new_size) {
    return fail(Kind::output_size,
                fmt::format("the output buffer is {} bytes, the new file {} bytes", out.size(),
                            parsed->header.new_size));
  }
  return apply_parsed(*parsed, old_file, out);
}

std::expected<std::vector<std::uint8_t>, ZucchiniError> apply_zucchini(
    const std::filesystem::path& old_file, std::span<const std::uint8_t> patch,
    std::uint64_t max_new_size) {
  auto header = read_zucchini_header(patch);
  if (!header) return std::unexpected(std::move(header.error()));
  // A patch that cannot succeed reads nothing from disk.
  if (header->new_size > max_new_size) {
    return fail(Kind::too_large, fmt::format("the new file would be {} bytes, over the {} allowed",
                                             header->new_size, max_new_size));
  }

  // Takes the error code as an argument because the check for a regular file fails without setting
  // errno and supplies EINVAL itself.
  auto io_error = [&](int err) {
    return fail(Kind::io, fmt::format("cannot read {}: {}", old_file.string(), std::strerror(err)));
  };
  const fs::UniqueFd fd = fs::open_file(old_file, O_RDONLY | O_CLOEXEC);
  if (!fd) return io_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  // For pipes, devices and directories st_size does not tell how many bytes a read would give, so
  // the size comparison below would mean nothing.
  if (!S_ISREG(st.st_mode)) return io_error(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) != header->old_size) {
    return fail(Kind::old_file_mismatch,
                fmt::format("the old file is {} bytes, the patch is for one of {} bytes",
                            st.st_size, header->old_size));
  }

  // One byte of room past the expected size tells a file that grew since fstat.
  std::vector<std::uint8_t> old(std::size_t{header->old_size} + 1);
  std::size_t have = 0;
  // A read may return fewer bytes than asked, so this continues until end of file or a full
  // buffer. A file that keeps growing cannot extend the loop past old_size + 1 bytes.
  while (have < old.size()) {
    const ssize_t n =
        fs::read_some(fd.get(), reinterpret_cast<char*>(old.data() + have), old.size() - have);
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // If 100 bytes are expected, a file that shrank to 90 leaves 90 here and one that grew leaves
  // 101. Either fails the size comparison in apply_parsed, and a change that kept the size is left
  // to the CRC-32.
  old.resize(have);
  return apply_zucchini(old, patch, max_new_size);
}

}  // namespace orvane::platform::delta
