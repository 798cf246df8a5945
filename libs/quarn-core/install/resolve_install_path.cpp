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

std::expected<fs::path, ContentError> resolve_install_path(const Installation& installation,
                                                           std::string_view relative) {
  auto refuse = [&] {
    return std::unexpected(ContentError::path_traversal(std::string(relative)));
  };
  const fs::path& root = installation.install_dir();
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

  fs::path result = root;
  std::error_code ec;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result /= fs::path(parts[i]);
    if (i + 1 == parts.size()) break;
    const fs::file_status st = fs::symlink_status(result, ec);
    if (!ec && fs::is_symlink(st)) return refuse();
  }

  const fs::file_status own = fs::symlink_status(result, ec);
  if (!ec && fs::is_symlink(own)) {
    const bool to_dir = fs::is_directory(fs::status(result, ec)) && !ec;
    // A link to a folder cannot be removed as a folder on Linux: that always refuses.
    const bool removed = to_dir ? (::rmdir(result.c_str()) == 0) : fs::remove(result, ec);
    if (!removed || ec) return refuse();
  }

  ec.clear();
  static_cast<void>(fs::status(result, ec));
  if (ec) return result;  // nothing there (or not reachable): the file will be created

  fs::path real_root = fs::canonical(root, ec);
  if (ec) real_root = root;
  const fs::path real = fs::canonical(result, ec);
  if (ec || !inside(real, real_root)) return refuse();
  return result;
}

}  // namespace quarn
