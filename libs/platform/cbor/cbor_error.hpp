#pragma once

#include <cstddef>
#include <string>

namespace orvane::platform::cbor {

// A decoding error: what failed, and the byte offset of the item it failed on.
struct CborError {
  std::string message;
  std::size_t offset = 0;

  // "missing field `files` at offset 12"
  std::string text() const;
};

}  // namespace orvane::platform::cbor
