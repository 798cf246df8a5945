#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::steamvr {

// The most a file of Steam's or SteamVR's that the launcher edits may hold.
inline constexpr std::uint64_t kMaxSteamFileBytes = std::uint64_t{16} << 20;

// A whole file's bytes, or the errno of the failure: ENOENT when it does not exist, EFBIG for a
// file over kMaxSteamFileBytes (refused by its size before it is read), EINVAL for anything
// that is not a regular file (a named pipe or a device is refused without waiting for it).
// Steam's and SteamVR's files are all regular files.
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

// The text of a read_file_bytes failure, for the log and the user.
std::string read_error_text(int error);

// Creates or empties the file and writes the bytes (no temporary file); the system's text on
// failure. Something other than a regular file in its place (a named pipe, a device) is
// refused without waiting for it and left as it is.
std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view bytes);

// Writes the bytes to `temp` (created or emptied, flushed to disk), then renames it over
// `target`. A failure leaves the temporary file behind.
std::expected<void, std::string> replace_through(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target,
                                                 std::string_view bytes);

}  // namespace orvane::steamvr
