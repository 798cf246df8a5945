/*
 * Reduces a folder to a normalized path and a device and inode pair, then compares two folders by
 * both. folder_place gathers these once per folder, and folder_relation works on the gathered
 * values without going back to the disk.
 */
#include "platform/fs/folder_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace orvane::platform::fs {

namespace stdfs = std::filesystem;

namespace {

bool contains(const std::vector<FolderIdentity>& chain, const FolderIdentity& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

}  // namespace

std::optional<FolderIdentity> folder_identity(const stdfs::path& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

stdfs::path folder_key(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::path p = stdfs::absolute(dir, ec);
  if (ec) p = dir;
  stdfs::path resolved = stdfs::weakly_canonical(p, ec);
  if (ec) resolved = p;
  resolved = resolved.lexically_normal();
  // A path such as "/a/b/" ends in an empty component, which parent_path drops to give "/a/b". The
  // root is left as it is.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// Going by components, "/a/b" holds "/a/b/c" but not "/a/bc".
bool folder_holds(const stdfs::path& outer, const stdfs::path& inner) {
  auto ii = inner.begin();
  for (auto oi = outer.begin(); oi != outer.end(); ++oi, ++ii) {
    if (ii == inner.end() || *ii != *oi) return false;
  }
  return true;
}

std::vector<FolderIdentity> identity_chain(const stdfs::path& dir) {
  std::vector<FolderIdentity> out;
  stdfs::path p = folder_key(dir);
  while (true) {
    if (auto id = folder_identity(p)) out.push_back(*id);
    // Tested after the push, so the root's identity is in the chain too.
    if (!p.has_relative_path()) break;
    p = p.parent_path();
  }
  return out;
}

FolderPlace folder_place(const stdfs::path& dir) {
  FolderPlace place{folder_key(dir), std::nullopt, {}};
  place.identity = folder_identity(place.key);
  place.chain = identity_chain(place.key);
  return place;
}

std::optional<FolderRelation> folder_relation(const FolderPlace& a, const FolderPlace& b) {
  // Must come first: folder_holds is true for equal paths and a chain includes the folder itself,
  // so the later tests would answer "holds". The check of a.identity keeps two missing folders,
  // both without identity, from counting as the same.
  if (a.key == b.key || (a.identity && a.identity == b.identity)) return FolderRelation::same;
  if (folder_holds(a.key, b.key) || (a.identity && contains(b.chain, *a.identity)))
    return FolderRelation::holds;
  if (folder_holds(b.key, a.key) || (b.identity && contains(a.chain, *b.identity)))
    return FolderRelation::inside;
  return std::nullopt;
}

}  // namespace orvane::platform::fs
