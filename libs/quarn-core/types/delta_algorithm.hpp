#pragma once

#include <cstdint>
#include <string>

namespace quarn {

// The format of a delta; a code this build does not know is kept.
struct DeltaAlgorithm {
  enum class Kind : std::uint8_t { rsync, bsdiff, zucchini, unknown };
  Kind kind = Kind::rsync;
  std::uint16_t code = 1;  // the wire code: 1 rsync, 2 bsdiff, 3 zucchini

  static DeltaAlgorithm from_code(std::uint16_t code);
  static DeltaAlgorithm rsync() { return {Kind::rsync, 1}; }
  static DeltaAlgorithm bsdiff() { return {Kind::bsdiff, 2}; }
  static DeltaAlgorithm zucchini() { return {Kind::zucchini, 3}; }

  bool known() const { return kind != Kind::unknown; }
  // "rsync", "bsdiff", "zucchini", "unknown(9)"
  std::string text() const;

  bool operator==(const DeltaAlgorithm&) const = default;
};

}  // namespace quarn
