/*
 * Gives folder paths one comparable form, so that two spellings of a folder can be matched as
 * text. canonicalize_lenient resolves links as far as the disk allows, normalise_folder turns the
 * result into text, and same_folder and folder_within compare those texts. Each comparison asks
 * the disk again, so its answer can change when links or folders do.
 */
#include "launcher-core/project_delete/folder_paths.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text/utf8.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolve(const fs::path& path) {
  // With a null buffer realpath allocates the result with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> out(::realpath(path.c_str(), nullptr), &std::free);
  if (!out) return std::nullopt;
  return fs::path(out.get());
}

// The path without trailing separators, the root folder excepted, so that its last component
// is the folder's name.
fs::path trimmed(const fs::path& path) {
  std::string s = path.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool has_last_component(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

fs::path canonicalize_lenient(const fs::path& path) {
  if (auto whole = resolve(path)) return *whole;
  std::vector<fs::path> names;
  fs::path current = trimmed(path);
  while (true) {
    // A "." or ".." cannot be set aside as a name and joined back later, so the walk gives up
    // there. It also ends here for a relative path once its first component fails to resolve.
    if (!has_last_component(current) || !current.has_parent_path()) return path;
    names.push_back(current.filename());
    current = trimmed(current.parent_path());
    if (auto base = resolve(current)) {
      fs::path out = *base;
      // Names were gathered from the end, so they are joined in reverse: for "/a/b/c" where only
      // "/a" resolves, names holds c, b and the result is the resolved "/a" plus "b/c".
      for (auto it = names.rbegin(); it != names.rend(); ++it) out /= *it;
      return out;
    }
  }
}

std::string shown_path(const fs::path& path) {
  return platform::text::to_utf8_lossy(path.native());
}

std::string normalise_folder(const fs::path& path) {
  std::string s = shown_path(canonicalize_lenient(path));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return normalise_folder(a) == normalise_folder(b);
}

bool folder_within(const fs::path& a, const fs::path& b) {
  const std::string inner = normalise_folder(a);
  const std::string outer = normalise_folder(b);
  // The separator test keeps "/a/bc" from counting as inside "/a/b". The root is the empty text,
  // so its test falls on the leading "/" and an absolute path is inside it.
  return inner == outer ||
         (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

}  // namespace orvane::core
