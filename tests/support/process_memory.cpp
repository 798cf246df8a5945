/*
 * Reads and resets this process's memory counters through procfs.
 */
#include "support/process_memory.hpp"

#include <fstream>
#include <string>

namespace orvane::testing {

std::size_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // stoul skips the blanks before the number and stops at the unit after it.
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace orvane::testing
