/*
 * Checks package names byte by byte against an ASCII set; the folder rule also takes upper case,
 * the registry rule takes lower case only and wants a dot.
 */
#include "kiv-core/manifest/package_name.hpp"

namespace kiv {

namespace {

bool is_name_char(char c, bool upper_allowed) {
  return (c >= 'a' && c <= 'z') || (upper_allowed && c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

bool is_safe_package_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPackageNameLength) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  for (char c : name) {
    if (!is_name_char(c, true)) return false;
  }
  return true;
}

bool is_reverse_dns_name(std::string_view name) {
  if (name.size() > kMaxPackageNameLength) return false;
  // Also turns away the empty name, which front() and back() below rely on.
  if (name.find('.') == std::string_view::npos) return false;
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    // With ".." and outer dots refused, "com.example.tool" passes while "com..tool" and "Com.tool"
    // do not.
    if (!is_name_char(c, false)) return false;
  }
  return true;
}

}  // namespace kiv
