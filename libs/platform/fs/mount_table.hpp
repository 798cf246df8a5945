#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::fs {

// The mount points of this process's mount namespace, as /proc/self/mountinfo lists them
// (escapes decoded), read afresh on every call; empty when the table cannot be read.
std::vector<std::string> mount_points();

// Whether a resolved folder is the top of a mount: listed as a mount point, or on another
// device than its parent. Bind mounts of a folder of the same drive count.
bool is_mount_point(const std::filesystem::path& folder);
// The first mount point strictly inside a resolved folder.
std::optional<std::string> mount_point_inside(const std::filesystem::path& folder);

}  // namespace orvane::platform::fs
