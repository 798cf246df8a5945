#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// The whole file as UTF-8 text; a read failure, or bytes that are not UTF-8, is an Io error
// naming the path.
std::expected<std::string, KivError> read_text_file(const std::filesystem::path& path);

// Whether the path is a regular file (following links).
bool is_file_at(const std::filesystem::path& path);

}  // namespace kiv
