// measure_cache_usage as a command, for accelerator_storage_bench.sh: prints the bytes and files
// counted in a folder.
#include <cstdio>

#include "kiv-core/accelerator/accelerator_storage.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accelerator_storage_tool FOLDER\n");
    return 2;
  }
  const auto usage = kiv::accelerator::measure_cache_usage(argv[1]);
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(usage.total_bytes),
              static_cast<unsigned long long>(usage.files),
              static_cast<unsigned long long>(usage.unreadable));
  return 0;
}
