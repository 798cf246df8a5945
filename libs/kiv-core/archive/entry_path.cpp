#include "kiv-core/archive/entry_path.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace kiv {

std::expected<std::vector<std::string>, Reason> normalize_entry_path(std::string_view name) {
  std::string path(name);
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.starts_with('/') || (path.size() >= 2 && path[1] == ':' && ascii_letter(path[0]))) {
    return std::unexpected(
        Reason{ReasonCode::absolute_path, std::string(name), "absolute entry path"});
  }
  std::vector<std::string> segments;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(at, slash - at);
    if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
    at = slash + 1;
  }
  for (const auto& s : segments) {
    if (s == "..") {
      return std::unexpected(
          Reason{ReasonCode::parent_segment, std::string(name), "entry path has a `..` segment"});
    }
  }
  for (const auto& s : segments) {
    if (s.find(':') != std::string::npos || s.find('\0') != std::string::npos) {
      return std::unexpected(
          Reason{ReasonCode::absolute_path, std::string(name), "entry path has a `:` or NUL"});
    }
  }
  return segments;
}

std::string collision_key(std::string_view segment) {
  const bool ascii =
      std::ranges::all_of(segment, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string text;
  if (ascii) {
    text = std::string(segment);
  } else {
    std::unique_ptr<gchar, decltype(&g_free)> nfc(
        g_utf8_normalize(segment.data(), static_cast<gssize>(segment.size()), G_NORMALIZE_NFC),
        &g_free);
    text = nfc ? std::string(nfc.get()) : std::string(segment);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (ascii) {
    for (auto& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return lower ? std::string(lower.get()) : text;
}

}  // namespace kiv
