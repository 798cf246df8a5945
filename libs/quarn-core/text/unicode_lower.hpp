#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Unicode lower case of UTF-8 text, code point by code point (the simple case mappings), so that
// paths that differ only in letter case compare equal. Bytes that are not valid UTF-8 are kept.
std::string unicode_lower(std::string_view text);

}  // namespace quarn
