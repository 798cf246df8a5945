#pragma once

#include <string>

namespace orvane::manifest {

// Why an embedded file could not be produced.
struct AssetError {
  enum class Kind {
    not_found,  // no such path in the table
    corrupt,    // the stored bytes do not decompress to the recorded size: a build defect
  };
  Kind kind = Kind::not_found;
  std::string path;

  // "no embedded asset /x.js" or "embedded asset /x.js is corrupt"
  std::string message() const;
};

}  // namespace orvane::manifest
