#pragma once

// Digests of files and folder trees made by sha256sum, so that the code under test is judged by
// a tool of its own.
#include <filesystem>
#include <string>

namespace orvane::testing {

// The file's SHA-256 in lower-case hex, as sha256sum gives it.
std::string sha256sum(const std::filesystem::path& file);

// Every path below the folder with its kind, permission bits and link target, then every file's
// digest, hashed once more: equal before and after means nothing below changed. Throws (and so
// fails the test) when the folder cannot be read.
std::string tree_hash(const std::filesystem::path& dir);

}  // namespace orvane::testing
