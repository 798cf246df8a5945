#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// Proves a downloaded build: the offer's signature (base64 of a minisign signature file) over
// the whole file with the public key (base64 of a minisign key file), in either signature form,
// with the global signature over the trusted comment. A trusted comment naming a "version:"
// must name the offered version; one without it passes unless `require_signed_version`.
std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateOffer& offer,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

}  // namespace orvane::self_update
