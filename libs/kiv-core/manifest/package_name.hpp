#pragma once

#include <string_view>

namespace kiv {

inline constexpr std::size_t kMaxPackageNameLength = 214;

// A name that can be a folder under Packages/: 1 to 214 bytes of A-Z a-z 0-9 . _ -, not
// starting or ending with a dot.
bool is_safe_package_name(std::string_view name);

// A name the registry accepts (template ids too): at most 214 bytes of a-z 0-9 . _ -, at least
// one dot, no empty part between dots.
bool is_reverse_dns_name(std::string_view name);

}  // namespace kiv
