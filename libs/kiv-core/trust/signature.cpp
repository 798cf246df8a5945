/*
 * Relates a minisign signature to a list of public keys at two depths. One function compares only
 * the key id and the pre-hashed flag, while the other streams the file through a verifier. Both
 * skip keys that do not decode, but a signature that does not decode is a plain false in the first
 * and an error in the second.
 */
#include "kiv-core/trust/signature.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "platform/crypto/minisign.hpp"
#include "platform/fs/file_io.hpp"

namespace kiv {

namespace ms = orvane::platform::minisign;
namespace pfs = orvane::platform::fs;

bool verify_signature_with_keys(std::string_view signature, std::span<const std::string> keys) {
  const auto sig = ms::decode_signature(signature);
  if (!sig) return false;
  for (const auto& text : keys) {
    const auto key = ms::decode_public_key(text);
    if (key && key->key_id == sig->key_id && sig->prehashed) return true;
  }
  return false;
}

std::expected<SignatureOutcome, KivError> verify_file_signature(const std::filesystem::path& path,
                                                                std::string_view signature,
                                                                std::span<const std::string> keys) {
  const auto what = path.string();
  const auto sig = ms::decode_signature(signature);
  if (!sig) {
    return std::unexpected(
        KivError::Signature{what, "cannot decode the signature: " + sig.error().message});
  }
  for (const auto& text : keys) {
    const auto key = ms::decode_public_key(text);
    if (!key) continue;
    auto verifier = ms::StreamVerifier::start(*key, *sig);
    if (!verifier) {
      // A mismatch only says that this key did not make the signature, so the next one is tried;
      // other failures end the search.
      if (verifier.error().kind == ms::MinisignError::Kind::key_mismatch) continue;
      return std::unexpected(KivError::Signature{what, verifier.error().message});
    }
    const auto fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC);
    if (!fd) return std::unexpected(io_error(path, errno));
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
      const auto n =
          pfs::read_some(fd.get(), reinterpret_cast<char*>(buffer.data()), buffer.size());
      if (n < 0) return std::unexpected(io_error(path, errno));
      if (n == 0) break;
      verifier->update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    // A failure here is final: start has already accepted the key, so no later one is tried.
    if (auto done = verifier->finish(); !done) {
      return std::unexpected(KivError::Signature{what, done.error().message});
    }
    return SignatureOutcome::verified;
  }
  // Also the answer for an empty key list.
  return SignatureOutcome::unknown_key;
}

}  // namespace kiv
