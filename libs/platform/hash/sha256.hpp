#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/hash/blake3.hpp"

namespace orvane::platform::hash {

// SHA-256 fed piece by piece, over OpenSSL's EVP (which uses the CPU's SHA instructions).
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Sha256& update(std::span<const std::uint8_t> bytes);
  Sha256& update(std::string_view bytes);
  // Starts again from the empty message.
  void reset();
  // The digest so far; the hasher may go on taking input afterwards.
  Digest32 finalize() const;

  static Digest32 hash(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::hash
