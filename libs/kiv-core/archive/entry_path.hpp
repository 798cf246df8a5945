#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/reason.hpp"

namespace kiv {

// The path segments of an archive entry name: backslashes count as slashes, empty and "."
// segments are dropped. An absolute name, a drive letter, a ".." segment, a ':' or a NUL is a
// reason naming the entry as stored.
std::expected<std::vector<std::string>, Reason> normalize_entry_path(std::string_view name);

// The same segments joined by '/' ("" when there are none), under the same rules. No segment
// holds a '/', so the joined text and the segments say the same.
std::expected<std::string, Reason> normalized_entry_path(std::string_view name);

// Whether `name` is already its own normalized path, as nearly every entry name is: relative,
// '/'-separated, without empty, "." or ".." segments, ':' or NUL. One scan, nothing allocated.
bool is_normal_entry_path(std::string_view name);

// One segment's part of the key under which two names collide on a case-insensitive file system:
// the segment in NFC, without trailing dots and spaces, in full Unicode lower case.
std::string collision_key(std::string_view segment);

// Appends collision_key(segment) to `out`; an ASCII segment costs no allocation.
void append_collision_key(std::string& out, std::string_view segment);

}  // namespace kiv
