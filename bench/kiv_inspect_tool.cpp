// inspect_package_zip as one command, so that bench/kiv_archive_bench.sh can time it as a whole
// process beside `zipinfo -1`. A program of its own, linked only against what inspection uses:
// the launcher has its libraries loaded when it inspects, and a start that loads the download
// stack's libraries as well would time work the launcher does not do.
//
//   kiv-inspect-tool ZIP
#include <fmt/format.h>

#include "kiv-core/archive/inspection.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: kiv-inspect-tool ZIP\n");
    return 64;
  }
  auto r = kiv::inspect_package_zip(argv[1], std::nullopt, false);
  if (!r) {
    fmt::print(stderr, "{}\n", r.error().message());
    return 1;
  }
  fmt::print("{} reasons, {} warnings\n", r->reasons.size(), r->warnings.size());
  return 0;
}
