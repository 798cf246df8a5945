#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// Six random letters and digits: the unique part of staging and temporary names.
std::string random_name_suffix();

// A new folder "{prefix}XXXXXX" inside `parent`, made exclusively; an Io error names `parent`.
std::expected<std::filesystem::path, KivError> make_unique_folder(
    const std::filesystem::path& parent, std::string_view prefix);

}  // namespace kiv
