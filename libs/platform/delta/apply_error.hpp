#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform::delta {

// Why the rsync or bsdiff applier gave no result. The text is for logs; callers that only need
// "the patch did not apply" ignore the kind.
struct DeltaApplyError {
  enum class Kind : std::uint8_t {
    not_a_patch,  // the magic is not there
    malformed,    // truncated, or a value that contradicts the format or the base
    too_large,    // the new file would exceed the caller's bound
    output_failed,  // the caller's sink refused a piece of the result
  };

  Kind kind = Kind::malformed;
  std::string text;

  const std::string& message() const { return text; }
};

}  // namespace orvane::platform::delta
