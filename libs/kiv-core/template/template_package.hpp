#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "kiv-core/archive/packing.hpp"
#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/context.hpp"

namespace kiv {

// Lays the template's whole chain down in a temporary project, as project creation does, writes
// a package.json that describes the template and packs the project as "{id}_{version}.zip" in
// `output_folder`. Templates that queue .unitypackage files are refused. The temporary project
// is removed on every exit.
std::expected<PackedPackage, KivError> build_template_package(
    const KivContext& context, const std::filesystem::path& template_folder,
    const std::filesystem::path& output_folder, std::string_view version,
    std::string_view author_name, std::string_view license);

}  // namespace kiv
