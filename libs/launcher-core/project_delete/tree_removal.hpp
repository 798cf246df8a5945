#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvane::core {

// Removes the folder and everything below it for good, never following a link and never
// stepping onto another mount: while a drive (or a bind mount) sits anywhere inside, nothing is
// removed and the answer names it. Otherwise failures are passed over so that as much goes as
// can, and the first is the answer.
std::expected<void, std::string> remove_tree_for_good(const std::filesystem::path& folder);

}  // namespace orvane::core
