#include "quarn-core/install/engine_files.hpp"

namespace quarn::engine_files {

bool is_state_temp(std::string_view name) {
  if (name == kStateTemp) return true;
  constexpr std::string_view prefix = "..ovsync.";
  constexpr std::string_view suffix = ".tmp";
  return name.size() == prefix.size() + 12 + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

}  // namespace quarn::engine_files
