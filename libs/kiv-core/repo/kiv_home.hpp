#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// The package manager's home: KIV_HOME when set and not empty (taken as it is), else
// $HOME/.config/Orvane/kiv. Nothing is created.
std::expected<std::filesystem::path, KivError> kiv_home();

std::filesystem::path config_path(const std::filesystem::path& home);
std::filesystem::path templates_dir(const std::filesystem::path& home);
std::filesystem::path listings_cache_dir(const std::filesystem::path& home);

// Equal byte for byte once every trailing "/" is removed from both: how repository URLs compare.
bool is_same_text(std::string_view a, std::string_view b);
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace kiv
