/*
 * Brings archive entry names into one relative, '/'-separated form and derives the keys by which
 * names are compared for collisions. normalized_entry_path does the checking and joining, and
 * normalize_entry_path splits its result, so both refuse the same names. is_normal_entry_path
 * answers by a scan alone whether that work can be skipped.
 */
#include "kiv-core/archive/entry_path.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace kiv {

namespace {

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void trim_trailing_dots_and_spaces(std::string& text, std::size_t from) {
  while (text.size() > from && (text.back() == '.' || text.back() == ' ')) text.pop_back();
}

}  // namespace

std::expected<std::string, Reason> normalized_entry_path(std::string_view name) {
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Tested before splitting, because the loop drops empty segments and would turn "/a" into "a".
  if ((!name.empty() && slash(name[0])) ||
      (name.size() >= 2 && name[1] == ':' && ascii_letter(name[0]))) {
    return std::unexpected(
        Reason{ReasonCode::absolute_path, std::string(name), "absolute entry path"});
  }
  std::string path;
  path.reserve(name.size());
  bool parent = false;
  std::size_t at = 0;
  // The bound is inclusive so that an empty name or a trailing slash yields one last empty
  // segment, which is dropped: "a/" becomes "a".
  while (at <= name.size()) {
    std::size_t end = at;
    while (end < name.size() && !slash(name[end])) ++end;
    const auto segment = name.substr(at, end - at);
    if (segment == "..") parent = true;
    if (!segment.empty() && segment != ".") {
      if (!path.empty()) path += '/';
      path += segment;
    }
    at = end + 1;
  }
  if (parent) {
    return std::unexpected(
        Reason{ReasonCode::parent_segment, std::string(name), "entry path has a `..` segment"});
  }
  // The explicit length keeps the NUL in the set, as it would otherwise end the literal.
  if (path.find_first_of(std::string_view(":\0", 2)) != std::string::npos) {
    return std::unexpected(
        Reason{ReasonCode::absolute_path, std::string(name), "entry path has a `:` or NUL"});
  }
  return path;
}

bool is_normal_entry_path(std::string_view name) {
  std::size_t segment = 0;  // where the current segment began
  for (std::size_t i = 0; i <= name.size(); ++i) {
    // An imagined '/' after the end closes the last segment in the same way as the others. "a/"
    // and "" therefore end in an empty part and are not normal.
    const char c = i < name.size() ? name[i] : '/';
    if (c == '\\' || c == ':' || c == '\0') return false;
    if (c != '/') continue;
    const auto part = name.substr(segment, i - segment);
    if (part.empty() || part == "." || part == "..") return false;
    segment = i + 1;
  }
  return true;
}

std::expected<std::vector<std::string>, Reason> normalize_entry_path(std::string_view name) {
  auto path = normalized_entry_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  std::vector<std::string> segments;
  if (path->empty()) return segments;
  std::size_t at = 0;
  while (true) {
    const auto slash = path->find('/', at);
    if (slash == std::string::npos) {
      segments.push_back(path->substr(at));
      return segments;
    }
    segments.push_back(path->substr(at, slash - at));
    at = slash + 1;
  }
}

void append_collision_key(std::string& out, std::string_view segment) {
  const bool ascii =
      std::ranges::all_of(segment, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    const auto from = out.size();
    out += segment;
    // Trimming stops at `from`, so text already in `out` is untouched: "lib/" plus "Foo. " gives
    // "lib/foo".
    trim_trailing_dots_and_spaces(out, from);
    for (auto i = from; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return;
  }
  std::unique_ptr<gchar, decltype(&g_free)> nfc(
      g_utf8_normalize(segment.data(), static_cast<gssize>(segment.size()), G_NORMALIZE_NFC),
      &g_free);
  // g_utf8_normalize gives NULL for text that is not valid UTF-8, and the segment's own bytes are
  // then used.
  std::string text = nfc ? std::string(nfc.get()) : std::string(segment);
  trim_trailing_dots_and_spaces(text, 0);
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  out += lower ? std::string_view(lower.get()) : std::string_view(text);
}

std::string collision_key(std::string_view segment) {
  std::string key;
  append_collision_key(key, segment);
  return key;
}

}  // namespace kiv
