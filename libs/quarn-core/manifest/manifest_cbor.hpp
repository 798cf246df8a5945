#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "platform/cbor/decoder.hpp"
#include "quarn-core/types/multihash.hpp"
#include "quarn-core/types/platform.hpp"

// CBOR forms shared by the depot and patch manifests.
namespace quarn::manifest_cbor {

using orvane::platform::cbor::CborError;
using orvane::platform::cbor::Decoder;

// A byte string (definite or indefinite) of the 34 multihash bytes; any other byte string fails
// with "not a blake3 multihash".
std::expected<Multihash, CborError> read_multihash(Decoder& d);
std::expected<std::vector<Multihash>, CborError> read_multihash_list(Decoder& d);
std::expected<std::vector<Platform>, CborError> read_platform_list(Decoder& d);
// True, false, or null/undefined as none.
std::expected<std::optional<bool>, CborError> read_optional_bool(Decoder& d);

// Room to reserve for `count` elements that take at least `min_item_bytes` each: never more than
// the input left could hold, so a count in a manifest cannot drive an allocation by itself.
std::size_t bounded_reserve(const Decoder& d, std::optional<std::uint64_t> count,
                            std::size_t min_item_bytes);

}  // namespace quarn::manifest_cbor
