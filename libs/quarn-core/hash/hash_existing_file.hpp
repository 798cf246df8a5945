#pragma once

#include <filesystem>
#include <optional>

#include "quarn-core/types/multihash.hpp"

namespace quarn {

// The BLAKE3 digest of a regular file's present content, or none when it cannot be opened or
// read (the error is dropped), or when it changed size while it was read. A large file is read and
// hashed on several threads. Blocking: run it on the blocking pool.
std::optional<Digest> hash_existing_file(const std::filesystem::path& path);

}  // namespace quarn
