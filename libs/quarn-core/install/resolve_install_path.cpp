#include "quarn-core/install/resolve_install_path.hpp"

#include <unistd.h>

#include <vector>

namespace quarn {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    // A trailing separator of the root is an empty last component.
    if (r->empty() && std::next(r) == root.end()) break;
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

InstallPathResolver::InstallPathResolver(const Installation& installation)
    : installation_(installation) {}

InstallPathResolver::Folder InstallPathResolver::folder(const fs::path& full,
                                                        const std::string& key) {
  if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(full, ec);
  const Folder f = ec ? Folder::absent : fs::is_symlink(st) ? Folder::linked : Folder::present;
  folders_.emplace(key, f);
  return f;
}

const fs::path& InstallPathResolver::real_root() {
  if (!real_root_) {
    std::error_code ec;
    const fs::path& root = installation_.install_dir();
    fs::path real = fs::canonical(root, ec);
    real_root_ = ec ? root : real;
  }
  return *real_root_;
}

std::optional<fs::path> InstallPathResolver::real_folder(const fs::path& full,
                                                         const std::string& key) {
  if (auto it = real_folders_.find(key); it != real_folders_.end()) return it->second;
  std::error_code ec;
  fs::path real = fs::canonical(full, ec);
  std::optional<fs::path> out;
  if (!ec) out = std::move(real);
  real_folders_.emplace(key, out);
  return out;
}

std::expected<fs::path, ContentError> InstallPathResolver::resolve(std::string_view relative) {
  auto refuse = [&] {
    return std::unexpected(ContentError::path_traversal(std::string(relative)));
  };
  const fs::path& root = installation_.install_dir();
  if (!install_dir_usable(root)) return refuse();
  if (relative.starts_with('/') || relative.find('\0') != std::string_view::npos) return refuse();

  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // Nothing left would name the install directory itself.
  if (parts.empty()) return refuse();

  // Every folder on the way, by the folders above it: a linked one refuses.
  fs::path result = root;
  fs::path parent = root;
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result /= fs::path(parts[i]);
    if (i + 1 == parts.size()) break;
    parent = result;
    if (!key.empty()) key += '/';
    key += parts[i];
    if (folder(result, key) == Folder::linked) return refuse();
  }

  std::error_code ec;
  const fs::file_status own = fs::symlink_status(result, ec);
  // Nothing there (or not reachable): the file will be created.
  if (ec) return result;
  if (fs::is_symlink(own)) {
    const bool to_dir = fs::is_directory(fs::status(result, ec)) && !ec;
    // A link to a folder cannot be removed as a folder on Linux: that always refuses.
    const bool removed = to_dir ? (::rmdir(result.c_str()) == 0) : fs::remove(result, ec);
    if (!removed || ec) return refuse();
    // What stood there may have been taken for a folder on the way of another path.
    const std::string own_key =
        key.empty() ? std::string(parts.back()) : key + '/' + std::string(parts.back());
    folders_.erase(own_key);
    real_folders_.erase(own_key);
    static_cast<void>(fs::status(result, ec));
    if (ec) return result;
  }

  // Something is there, and it is no link (one was removed above): its real path is its
  // folder's real path and its name.
  const auto folder_real = real_folder(parent, key);
  if (!folder_real || !inside(*folder_real / fs::path(parts.back()), real_root())) return refuse();
  return result;
}

std::expected<fs::path, ContentError> resolve_install_path(const Installation& installation,
                                                           std::string_view relative) {
  return InstallPathResolver(installation).resolve(relative);
}

}  // namespace quarn
