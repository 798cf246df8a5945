#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane::platform::hash {

using Digest32 = std::array<std::uint8_t, 32>;

// BLAKE3 in its three modes (plain, keyed, key derivation), over the reference C library.
class Blake3 {
 public:
  Blake3();
  static Blake3 keyed(const std::array<std::uint8_t, 32>& key);
  static Blake3 derive_key(std::string_view context);

  Blake3(Blake3&&) noexcept;
  Blake3& operator=(Blake3&&) noexcept;
  ~Blake3();

  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view bytes);
  // The first 32 bytes of output; the hasher may go on taking input afterwards.
  Digest32 finalize() const;
  // Any number of output bytes (the extendable output).
  void finalize(std::span<std::uint8_t> out) const;

  static Digest32 hash(std::span<const std::uint8_t> bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace orvane::platform::hash
