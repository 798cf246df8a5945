/*
 * Turns an AssetError into one line of text naming the asset's path.
 */
#include "manifest/asset_error.hpp"

#include <fmt/format.h>

namespace orvane::manifest {

std::string AssetError::message() const {
  switch (kind) {
    case Kind::not_found:
      return fmt::format("no embedded asset {}", path);
    case Kind::corrupt:
      return fmt::format("embedded asset {} is corrupt", path);
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

}  // namespace orvane::manifest
