#include "quarn-core/types/platform.hpp"

namespace quarn {

std::string_view platform_name(Platform p) {
  switch (p) {
    case Platform::windows:
      return "windows";
    case Platform::linux:
      return "linux";
    case Platform::mac:
      return "mac";
  }
  return "linux";
}

std::optional<Platform> platform_from_name(std::string_view name) {
  if (name == "windows") return Platform::windows;
  if (name == "linux") return Platform::linux;
  if (name == "mac") return Platform::mac;
  return std::nullopt;
}

}  // namespace quarn
