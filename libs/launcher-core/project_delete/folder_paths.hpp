#pragma once

#include <filesystem>
#include <string>

namespace orvane::core {

// The path with every link resolved, asked of the disk on every call. A path that does not
// resolve is resolved as far as its nearest ancestor that does, the rest joined on unchanged;
// one with no ancestor that resolves is given back as it is.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);
// The comparison form: resolved, as UTF-8 text (invalid bytes replaced), "\" read as "/",
// trailing "/" removed (so the root folder is the empty text). Letter case is kept.
std::string normalise_folder(const std::filesystem::path& path);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// `a` is `b` or lies inside it.
bool folder_within(const std::filesystem::path& a, const std::filesystem::path& b);

// A path as a message shows it.
std::string shown_path(const std::filesystem::path& path);

}  // namespace orvane::core
