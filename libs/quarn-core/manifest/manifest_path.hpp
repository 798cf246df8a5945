#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Backslashes become "/", then one leading "./" goes ("./" alone becomes "").
std::string normalize_manifest_path(std::string_view path);

// The one form in which manifest paths and paths found on disk are compared: backslashes become
// "/", empty and "." components go ("./x.txt" and "sub//y.txt" are "x.txt" and "sub/y.txt").
std::string canonical_manifest_path(std::string_view path);

}  // namespace quarn
