/*
 * Joins an error's message and byte offset into one readable line.
 */
#include "platform/cbor/cbor_error.hpp"

#include <fmt/format.h>

namespace orvane::platform::cbor {

std::string CborError::text() const {
  return fmt::format("{} at offset {}", message, offset);
}

}  // namespace orvane::platform::cbor
