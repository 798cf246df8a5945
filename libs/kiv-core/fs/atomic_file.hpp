#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "kiv-core/error/kiv_error.hpp"

namespace kiv {

// The name every temporary file of write_file_atomic begins with.
inline constexpr std::string_view kAtomicWritePrefix = ".kiv-write-";

// Replaces `target` as a whole with `bytes`: a reader sees the old file or the new one, never a
// mixture. The bytes go to ".kiv-write-XXXXXX" in the target's folder (created exclusively,
// private while it is written), are flushed, and the file is renamed over the target, its folder
// flushed after it (a folder that cannot be flushed fails the write, the target replaced). Missing
// folders are created. The new file keeps the permissions of the file it replaces, or gets the
// umask's default for a new file, so that Unity and other tools can read it as before.
std::expected<void, KivError> write_file_atomic(const std::filesystem::path& target,
                                                std::string_view bytes);
// The same, ending with exactly these permission bits (0600 for a file that holds a secret).
std::expected<void, KivError> write_file_atomic(const std::filesystem::path& target,
                                                std::string_view bytes, unsigned mode);

// Writes one piece of the new file; false once a write failed (the rest is not wanted then).
using PieceSink = std::function<bool(std::string_view piece)>;
// The same as the first, with the bytes handed over piece by piece by `fill`, so that a large
// file is never held in memory whole.
std::expected<void, KivError> write_file_atomic_pieces(
    const std::filesystem::path& target, const std::function<void(const PieceSink&)>& fill);

}  // namespace kiv
