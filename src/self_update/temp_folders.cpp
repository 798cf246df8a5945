#include "self_update/temp_folders.hpp"

#include <stdlib.h>

#include <cstdlib>

namespace orvane::self_update {

std::vector<std::filesystem::path> temp_folder_candidates(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) out.push_back(tmp);
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    out.emplace_back(cache);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    out.push_back(std::filesystem::path(home) / ".cache");
  }
  if (target.has_parent_path()) out.push_back(target.parent_path());
  return out;
}

std::optional<PrivateFolder> PrivateFolder::make(const std::filesystem::path& parent) {
  std::string templ = (parent / "orvane-update-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
  return PrivateFolder(std::filesystem::path(templ));
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  remove();
}

void PrivateFolder::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace orvane::self_update
