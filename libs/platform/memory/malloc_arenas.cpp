/*
 * Caps the arenas with mallopt once neither environment variable is found to hold a choice;
 * MALLOC_ARENA_MAX counts as one even when set to an empty value.
 */
#include "platform/memory/malloc_arenas.hpp"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace orvane::platform::memory {

bool cap_malloc_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return false;
  if (const char* tunables = std::getenv("GLIBC_TUNABLES");
      tunables != nullptr && std::string_view(tunables).find("arena_max") != std::string_view::npos)
    return false;
  return ::mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}

}  // namespace orvane::platform::memory
