/*
 * Finds a file's content type by looking up its lower-cased extension in a fixed table.
 */
#include "manifest/mime_type.hpp"

#include <array>
#include <utility>

#include "platform/text/utf8.hpp"

namespace orvane::manifest {

namespace {

// Keep the count equal to the rows: a smaller one does not compile, a larger one adds empty pairs
// that would match a name ending in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, keeping the whole path. Cutting
  // folders first keeps "/a.b/readme" from yielding the extension "b/readme".
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = platform::text::ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvane::manifest
