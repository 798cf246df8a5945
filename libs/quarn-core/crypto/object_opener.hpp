#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/memory/mapped_buffer.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// A stored object opened while its body arrives: each piece is decrypted from where it was
// received (the HTTP client's own buffer) straight into the output, so that the sealed bytes are
// never copied into memory of ours and then gone over a second time. The last
// tag-sized bytes seen so far are held back, since they are the tag once the body has ended;
// the output is plaintext only when finish() says the tag verified.
class ObjectOpener {
 public:
  ObjectOpener(const Key& key, const Multihash& hash);
  ObjectOpener(ObjectOpener&&) noexcept;
  ObjectOpener& operator=(ObjectOpener&&) noexcept;
  ~ObjectOpener();

  // Starts again at the body's first byte (another attempt at the same object). False when the
  // cipher cannot start.
  bool restart();
  // Appends the plaintext of the piece's bytes that cannot be the tag to `out`. False when the
  // cipher failed; the object cannot be opened then.
  bool update(std::span<const std::uint8_t> piece, orvane::platform::memory::MappedByteBuffer& out);
  // True when the body was at least a tag long and its last bytes are the tag of what came
  // before them.
  bool finish();

 private:
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
  Key key_{};
  std::array<std::uint8_t, 12> nonce_{};
  std::array<std::uint8_t, kTagSize> tail_{};
  std::size_t tail_size_ = 0;
  bool failed_ = false;
};

}  // namespace quarn
