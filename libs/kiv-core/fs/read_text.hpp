#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "kiv-core/error/kiv_error.hpp"
#include "platform/fs/bounded_read.hpp"

namespace kiv {

// The most a definition file may hold: the files of a project (Packages/kiv-manifest.json,
// Packages/manifest.json, vpm-manifest.json, ProjectVersion.txt, the package.json of a package
// folder, Unity's settings assets) and the small files of Unity Hub and the editors. Real ones
// are a few KiB.
inline constexpr std::uint64_t kMaxDefinitionFileBytes = std::uint64_t{4} << 20;

// The whole file as UTF-8 text, read through the bounded reader with at most `cap` bytes. A
// read failure, a file over the cap (refused by its size before it is read, the error naming
// its size) or bytes that are not UTF-8 are an Io error naming the path.
std::expected<std::string, KivError> read_text_file(const std::filesystem::path& path,
                                                    std::uint64_t cap);

// The Io error of a bounded read of `path` with `cap` that gave nothing: the system's text, or
// for a file over the cap "the file is 68719476736 bytes, more than the 4.00 MiB
// allowed".
KivError read_error(const std::filesystem::path& path,
                    const orvane::platform::fs::BoundedReadError& error, std::uint64_t cap);

// Whether the path is a regular file (following links).
bool is_file_at(const std::filesystem::path& path);

}  // namespace kiv
