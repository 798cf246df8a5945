#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Lays out compact JSON text in the house format, character by character: one member or element
// per line, two spaces per level, ": " after keys, "{}" and "[]" for empty containers, and a
// final line feed. Strings are copied as they are; whitespace outside strings is dropped, so a
// raw value from a user's file is re-indented too. Never fails, whatever the input.
std::string format_json_text(std::string_view compact);

}  // namespace kiv
