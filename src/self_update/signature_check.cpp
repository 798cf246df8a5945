#include "self_update/signature_check.hpp"

#include <fmt/format.h>

#include "platform/crypto/minisign.hpp"
#include "platform/text/utf8.hpp"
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

bool versions_match(std::string_view signed_version, std::string_view offered) {
  auto a = read_feed_version(signed_version);
  auto b = read_feed_version(offered);
  if (a && b && *a == *b) return true;
  return signed_version == offered;
}

// The first tab-separated field of the trusted comment that begins "version:", if any.
std::optional<std::string_view> signed_version_of(std::string_view comment) {
  while (true) {
    const auto tab = comment.find('\t');
    const auto field = comment.substr(0, tab);
    if (field.starts_with("version:")) return field.substr(8);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

std::expected<void, UpdaterError> verify(std::span<const std::uint8_t> bytes,
                                         const UpdateOffer& offer, std::string_view pubkey,
                                         bool require_signed_version) {
  auto key_text = unwrap(pubkey, "public key");
  if (!key_text) return std::unexpected(key_text.error());
  auto key = minisign::decode_public_key(*key_text);
  if (!key) return std::unexpected(updater_error(key.error().message));
  auto signature_text = unwrap(offer.signature, "signature");
  if (!signature_text) return std::unexpected(signature_text.error());
  auto signature = minisign::decode_signature(*signature_text);
  if (!signature) return std::unexpected(updater_error(signature.error().message));
  if (auto ok = minisign::verify(*key, *signature, bytes); !ok) {
    return std::unexpected(updater_error(ok.error().message));
  }
  if (auto signed_version = signed_version_of(signature->trusted_comment)) {
    if (!versions_match(*signed_version, offer.version)) {
      return std::unexpected(updater_error(fmt::format(
          "The update was signed for version {} but the update endpoint announced version {}. The "
          "endpoint response may have been tampered with to force installing a different release.",
          *signed_version, offer.version)));
    }
  } else if (require_signed_version) {
    return std::unexpected(updater_error(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`."));
  }
  return {};
}

}  // namespace

std::expected<void, UpdaterError> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                          const UpdateOffer& offer,
                                                          std::string_view pubkey,
                                                          bool require_signed_version) {
  auto verified = verify(bytes, offer, pubkey, require_signed_version);
  if (!verified) verified.error().kind = UpdaterError::Kind::signature;
  return verified;
}

}  // namespace orvane::self_update
