#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform::delta {

// Why a Zucchini patch was not applied. The kind lets a caller tell the cases apart; the text
// names the field and the patch offset where that helps someone reading a log.
struct ZucchiniError {
  enum class Kind : std::uint8_t {
    truncated,            // the patch ends inside a field or a section
    not_a_patch,          // the magic is not there
    unsupported_version,  // a format version this applier does not read
    malformed,            // a value that contradicts the format or another value
    unsupported_element,  // an element type that needs a disassembler this build lacks
    too_large,            // the new file would exceed the caller's bound
    old_file_mismatch,    // the old file's size or CRC-32 is not the one the patch is for
    new_file_mismatch,    // the result's CRC-32 is not the one the patch promises
    output_size,          // the caller's output buffer is not the new file's size
    io,                   // the old file could not be read
  };

  Kind kind = Kind::malformed;
  std::string text;

  const std::string& message() const { return text; }
};

}  // namespace orvane::platform::delta
