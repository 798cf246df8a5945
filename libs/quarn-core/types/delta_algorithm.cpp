#include "quarn-core/types/delta_algorithm.hpp"

#include <fmt/format.h>

namespace quarn {

DeltaAlgorithm DeltaAlgorithm::from_code(std::uint16_t code) {
  switch (code) {
    case 1:
      return rsync();
    case 2:
      return bsdiff();
    case 3:
      return zucchini();
    default:
      return {Kind::unknown, code};
  }
}

std::string DeltaAlgorithm::text() const {
  switch (kind) {
    case Kind::rsync:
      return "rsync";
    case Kind::bsdiff:
      return "bsdiff";
    case Kind::zucchini:
      return "zucchini";
    case Kind::unknown:
      break;
  }
  return fmt::format("unknown({})", code);
}

}  // namespace quarn
