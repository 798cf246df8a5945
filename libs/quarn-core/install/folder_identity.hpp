#pragma once

#include "platform/fs/folder_identity.hpp"

namespace quarn {

// Folders compared by device and inode: the platform's one definition.
using orvane::platform::fs::folder_identity;
using orvane::platform::fs::FolderIdentity;
using orvane::platform::fs::identity_chain;

}  // namespace quarn
