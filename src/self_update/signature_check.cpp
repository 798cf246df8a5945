/*
 * Checks a build against its offer's minisign signature, piece by piece or over the whole file at
 * once. The constructor decodes the key and the signature and opens a stream when the signature is
 * prehashed; update feeds that stream, and finish gives the verdict and then compares the signed
 * version with the offered one. A failure in the constructor is stored and comes out of finish, so
 * nothing is proved until finish has been called. The two free functions run this order over bytes
 * in memory and over a file on disk.
 */
#include "self_update/signature_check.hpp"

#include <fmt/format.h>

#include "platform/crypto/minisign.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/text/utf8.hpp"
#include "self_update/build_file.hpp"
#include "self_update/version_order.hpp"

namespace orvane::self_update {

namespace minisign = platform::minisign;

namespace {

// The base64 wrapping of a key or signature file, unwrapped to its text.
std::expected<std::string, UpdaterError> unwrap(std::string_view text, std::string_view what) {
  auto decoded = minisign::decode_base64(text);
  if (!decoded || !platform::text::is_valid_utf8(*decoded)) {
    return std::unexpected(updater_error(fmt::format(
        "The {0} {1} could not be decoded, please check if it is a valid base64 string. The {0} "
        "must be the contents of the {2} file generated when the release was packaged.",
        what, text, what == "signature" ? "`.sig`" : "`.key.pub`")));
  }
  return std::move(*decoded);
}

// Two spellings that parse to equal versions match; when either does not parse, the texts must be
// identical.
bool versions_match(std::string_view signed_version, std::string_view offered) {
  auto a = read_feed_version(signed_version);
  auto b = read_feed_version(offered);
  if (a && b && *a == *b) return true;
  return signed_version == offered;
}

// The first tab-separated field of the trusted comment that begins "version:", if any.
std::optional<std::string_view> signed_version_of(std::string_view comment) {
  // With "timestamp:1", a tab and "version:1.2.0", the first field fails the test and is cut off
  // with its tab, and the second gives "1.2.0". The last field has no tab after it, so it is
  // tested before the loop gives up. The result points into `comment` and must not outlive it.
  while (true) {
    const auto tab = comment.find('\t');
    const auto field = comment.substr(0, tab);
    if (field.starts_with("version:")) return field.substr(8);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

UpdaterError signature_error(std::string message) {
  return UpdaterError{UpdaterError::Kind::signature, std::move(message)};
}

}  // namespace

SignatureCheck::SignatureCheck(const UpdateOffer& offer, std::string_view pubkey,
                               bool require_signed_version)
    : offered_version_(offer.version), require_signed_version_(require_signed_version) {
  // The key is read before the signature, so when both are bad the key's error is the one
  // reported. Each early return leaves stream_ empty, which turns update into a no-op.
  auto key_text = unwrap(pubkey, "public key");
  if (!key_text) {
    failure_ = key_text.error();
    return;
  }
  auto key = minisign::decode_public_key(*key_text);
  if (!key) {
    failure_ = updater_error(key.error().message);
    return;
  }
  auto signature_text = unwrap(offer.signature, "signature");
  if (!signature_text) {
    failure_ = signature_text.error();
    return;
  }
  auto signature = minisign::decode_signature(*signature_text);
  if (!signature) {
    failure_ = updater_error(signature.error().message);
    return;
  }
  key_ = *key;
  signature_ = std::move(*signature);
  if (signature_->prehashed) {
    auto stream = minisign::StreamVerifier::start(*key_, *signature_);
    if (!stream) {
      failure_ = updater_error(stream.error().message);
      return;
    }
    stream_.emplace(std::move(*stream));
  }
}

// False after a stored failure too, so callers take the piecewise route without mapping the file,
// and finish then reports the failure.
bool SignatureCheck::needs_whole_file() const {
  return !failure_ && signature_ && !signature_->prehashed;
}

void SignatureCheck::update(std::span<const std::uint8_t> piece) {
  if (stream_) stream_->update(piece);
}

std::expected<void, UpdaterError> SignatureCheck::finish(std::span<const std::uint8_t> whole) {
  // This return also guards the dereferences below, since key_ and signature_ may be unset after a
  // failure.
  if (failure_) return std::unexpected(signature_error(failure_->message));
  // A stream ignores `whole`; without one, the default empty span would be verified as an empty
  // file.
  auto verified = stream_ ? stream_->finish() : minisign::verify(*key_, *signature_, whole);
  if (!verified) return std::unexpected(signature_error(verified.error().message));
  // The trusted comment is read only after the verification, because the signature is what vouches
  // for its text.
  if (auto signed_version = signed_version_of(signature_->trusted_comment)) {
    if (!versions_match(*signed_version, offered_version_)) {
      return std::unexpected(signature_error(fmt::format(
          "The update was signed for version {} but the update endpoint announced version {}. The "
          "endpoint response may have been tampered with to force installing a different release.",
          *signed_version, offered_version_)));
    }
  } else if (require_signed_version_) {
    return std::unexpected(signature_error(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`."));
  }
  return {};
}

std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateOffer& offer,
                                                          std::string_view pubkey,
                                                          bool require_signed_version) {
  SignatureCheck check(offer, pubkey, require_signed_version);
  if (!check.needs_whole_file()) check.update(bytes);
  return check.finish(bytes);
}

std::expected<platform::hash::Digest32, UpdaterError> verify_update_file(
    const BuildFile& file, const UpdateOffer& offer, std::string_view pubkey,
    bool require_signed_version) {
  SignatureCheck check(offer, pubkey, require_signed_version);
  platform::hash::Sha256 sha;
  // Hash and check share one mapping, or the same pieces further down, so the digest cannot
  // describe other bytes than the verified ones.
  if (check.needs_whole_file()) {
    auto mapped = file.map();
    if (!mapped) return std::unexpected(mapped.error());
    sha.update(mapped->bytes());
    if (auto ok = check.finish(mapped->bytes()); !ok) return std::unexpected(ok.error());
    return sha.finalize();
  }
  auto read = file.read_all([&](std::span<const std::uint8_t> piece) {
    check.update(piece);
    sha.update(piece);
  });
  if (!read) return std::unexpected(read.error());
  if (auto ok = check.finish(); !ok) return std::unexpected(ok.error());
  return sha.finalize();
}

}  // namespace orvane::self_update
