/*
 * Reads the small CBOR values that manifests are built from, each from the decoder's current
 * position. The list readers step with next until it reports the end, which serves arrays with and
 * without an announced length, and the first bad element fails the whole list.
 */
#include "quarn-core/manifest/manifest_cbor.hpp"

#include <fmt/format.h>

namespace quarn::manifest_cbor {

namespace cbor = orvane::platform::cbor;

std::expected<Multihash, CborError> read_multihash(Decoder& d) {
  // Kept from before the read, so that a wrong multihash is reported where it starts.
  const std::size_t at = d.offset();
  std::vector<std::uint8_t> scratch;
  auto bytes = d.read_bytes_view(scratch, "a blake3 multihash");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto h = Multihash::from_wire(*bytes);
  if (!h) return std::unexpected(d.error("not a blake3 multihash", at));
  return *h;
}

// With 640 bytes left and 64 per item, a count of 1000000 gives 10. No count gives 0, and the
// vector then grows as items arrive. The max keeps a minimum of 0 from dividing by zero.
std::size_t bounded_reserve(const Decoder& d, std::optional<std::uint64_t> count,
                            std::size_t min_item_bytes) {
  if (!count) return 0;
  const std::uint64_t room = d.remaining() / std::max<std::size_t>(min_item_bytes, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(*count, room));
}

std::expected<std::vector<Multihash>, CborError> read_multihash_list(Decoder& d) {
  auto list = d.enter_array("a sequence");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Multihash> out;
  // The extra byte stands for the head of a CBOR byte string, which takes at least one.
  out.reserve(bounded_reserve(d, list->remaining, Multihash::kWireSize + 1));
  while (true) {
    auto more = d.next(*list);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto h = read_multihash(d);
    if (!h) return std::unexpected(std::move(h.error()));
    out.push_back(*h);
  }
}

std::expected<std::vector<Platform>, CborError> read_platform_list(Decoder& d) {
  auto list = d.enter_array("a sequence");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<Platform> out;
  // One buffer serves all the names; each view is used up before the next read.
  std::string scratch;
  while (true) {
    auto more = d.next(*list);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    const std::size_t at = d.offset();
    auto name = d.read_text_view(scratch, "enum Platform");
    if (!name) return std::unexpected(std::move(name.error()));
    auto p = platform_from_name(*name);
    if (!p) {
      return std::unexpected(d.error(
          fmt::format("unknown variant `{}`, expected one of `windows`, `linux`, `mac`", *name),
          at));
    }
    out.push_back(*p);
  }
}

std::expected<std::optional<bool>, CborError> read_optional_bool(Decoder& d) {
  auto null = d.skip_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<bool>();
  auto b = d.read_bool("a boolean");
  if (!b) return std::unexpected(std::move(b.error()));
  return std::optional(*b);
}

}  // namespace quarn::manifest_cbor
