/*
 * Computes SHA-256 in an OpenSSL context that each object owns: the constructor allocates and
 * starts it, update feeds it, and finalize closes a copy. Failure to start or finish is thrown.
 */
#include "platform/hash/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace orvane::platform::hash {

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // EVP_MD_CTX_new reports failure by returning null, so this is checked before reset uses the
  // context.
  if (!state_->ctx) throw std::bad_alloc();
  reset();
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::reset() {
  // Initialising a context again drops the input it had taken, so construction and restarting
  // share this call.
  if (EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
  return *this;
}

Sha256& Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
  return *this;
}

Digest32 Sha256::finalize() const {
  std::unique_ptr<EVP_MD_CTX, State::Free> copy{EVP_MD_CTX_new()};
  Digest32 out{};
  unsigned int length = 0;
  // EVP_DigestFinal_ex ends the context it is given; spending a copy leaves state_ open for more
  // input, at the price of an allocation per call.
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), out.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

Digest32 Sha256::hash(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finalize();
}

}  // namespace orvane::platform::hash
