#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/minisign.hpp"
#include "platform/hash/blake3.hpp"
#include "self_update/update_offer.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

class BuildFile;

// Proves a build as its bytes come: the offer's signature (base64 of a minisign signature file)
// over the whole file with the public key (base64 of a minisign key file), in either signature
// form, with the global signature over the trusted comment. A trusted comment naming a
// "version:" must name the offered version; one without it passes unless
// `require_signed_version`. A key or signature that cannot be read is reported at the end, as
// any other failure is.
class SignatureCheck {
 public:
  SignatureCheck(const UpdateOffer& offer, std::string_view pubkey, bool require_signed_version);

  // A signature over the raw file (the legacy form) is checked over the whole file at the end;
  // the pieces are then not needed.
  bool needs_whole_file() const;
  void update(std::span<const std::uint8_t> piece);
  // `whole`: the whole file, for a signature that needs it.
  std::expected<void, UpdaterError> finish(std::span<const std::uint8_t> whole = {});

 private:
  std::optional<UpdaterError> failure_;
  std::optional<platform::minisign::PublicKey> key_;
  std::optional<platform::minisign::Signature> signature_;
  std::optional<platform::minisign::StreamVerifier> stream_;
  std::string offered_version_;
  bool require_signed_version_ = false;
};

// The whole check over bytes held in memory.
std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateOffer& offer,
                                                          std::string_view pubkey,
                                                          bool require_signed_version);

// The whole check over a build on disk, read once; the SHA-256 of exactly what was checked.
std::expected<platform::hash::Digest32, UpdaterError> verify_update_file(
    const BuildFile& file, const UpdateOffer& offer, std::string_view pubkey,
    bool require_signed_version);

}  // namespace orvane::self_update
