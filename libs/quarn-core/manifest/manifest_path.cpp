/*
 * Rewrites paths as text alone, without looking at the disk.
 */
#include "quarn-core/manifest/manifest_path.hpp"

namespace quarn {

std::string normalize_manifest_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.starts_with("./")) out.erase(0, 2);
  return out;
}

std::string canonical_manifest_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // The <= gives an empty path or a trailing separator one last empty part, which is dropped:
  // "a//b/" has parts "a", "", "b", "" and becomes "a/b".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace quarn
