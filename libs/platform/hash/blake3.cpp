/*
 * Wraps the C library's hasher, held behind a pointer so that its header stays out of ours. The
 * mode is fixed when an object is made; update then feeds the state, which finalize reads without
 * changing.
 */
#include "platform/hash/blake3.hpp"

#include <blake3.h>

namespace orvane::platform::hash {

struct Blake3::State {
  blake3_hasher h;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->h); }

Blake3 Blake3::keyed(const std::array<std::uint8_t, 32>& key) {
  // The constructor has already set up plain mode; this second init replaces it, so it must come
  // before any input.
  Blake3 b;
  blake3_hasher_init_keyed(&b.state_->h, key.data());
  return b;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 b;
  blake3_hasher_init_derive_key_raw(&b.state_->h, context.data(), context.size());
  return b;
}

// Defaulted here because unique_ptr can only delete a complete State. A moved-from hasher holds
// null: assign to it before using it again.
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;
Blake3::~Blake3() = default;

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->h, bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update(std::string_view bytes) {
  blake3_hasher_update(&state_->h, bytes.data(), bytes.size());
  return *this;
}

Digest32 Blake3::finalize() const {
  Digest32 out{};
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
  return out;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
}

Digest32 Blake3::hash(std::span<const std::uint8_t> bytes) {
  Blake3 b;
  b.update(bytes);
  return b.finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first: 0x3f gives "3f".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace orvane::platform::hash
