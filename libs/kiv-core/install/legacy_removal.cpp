/*
 * Deletes one obsolete file or folder of a project, together with its .meta file, after vetting
 * the path it was given. remove_legacy_path splits the path into parts, refuses it if a check on
 * those parts fails, then follows it down from the project root looking for links, and deletes
 * only after that. When nothing is at the path and a GUID is given, find_by_meta_guid supplies the
 * target instead.
 */
#include "kiv-core/install/legacy_removal.hpp"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "kiv-core/fs/dir_listing.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/fs/removal.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace text = orvane::platform::text;

namespace {

KivError refused(std::string_view message) {
  return KivError::Refused{std::string(message)};
}

// Both kinds of slash separate and empty parts are dropped, so "/Assets//Old\a.cs" gives Assets,
// Old and a.cs, and a leading slash cannot make the path absolute. The views point into `path`,
// which must outlive them.
std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto end = path.find_first_of("/\\", at);
    const auto part = path.substr(at, end == std::string_view::npos ? path.npos : end - at);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return parts;
}

// Refuses parts that could reach something other than what they spell. Windows drops trailing dots
// and spaces, so "manifest.json." could slip past is_protected, and a tilde with a digit is the
// form of its short names, such as PROGRA~1.
bool usable_part(std::string_view part) {
  if (part == "." || part == "..") return false;
  if (part.find('\0') != std::string_view::npos || part.find(':') != std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < part.size(); ++i) {
    if (part[i] == '~' && part[i + 1] >= '0' && part[i + 1] <= '9') return false;
  }
  return !part.ends_with(' ') && !part.ends_with('.');
}

// Entries must be in lower case, since is_protected compares them with a lowercased name.
constexpr std::array<std::string_view, 5> kProtectedFiles = {
    ".kiv", "manifest.json", "kiv-manifest.json", "vpm-manifest.json", "packages-lock.json"};

// `second` is the part right after Packages, so a match also shields everything below it. Case is
// ignored because some file systems ignore it: "Manifest.JSON" is refused too.
bool is_protected(std::string_view second, const std::set<std::string, std::less<>>& names) {
  const std::string lower = text::ascii_lower(second);
  for (const auto name : kProtectedFiles) {
    if (lower == name) return true;
  }
  for (const auto& name : names) {
    if (text::iequals_ascii(name, second)) return true;
  }
  return false;
}

bool exists_following(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder_following(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, KivError> remove_file(const std::filesystem::path& p) {
  (void)make_writable(p);
  return remove_file_or_empty_dir(p);
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, KivError> remove_legacy_path(
    const UnityProject& project, std::string_view path, const std::optional<std::string>& guid,
    const std::set<std::string, std::less<>>& protected_names) {
  const auto parts = split_parts(path);
  constexpr std::string_view kNotUnder = "not a path under Assets/ or Packages/";
  // Two parts are the least accepted, so Assets or Packages itself can never be the target.
  if (parts.size() < 2 || (parts[0] != "Assets" && parts[0] != "Packages")) {
    return std::unexpected(refused(kNotUnder));
  }
  for (const auto part : parts) {
    if (!usable_part(part)) return std::unexpected(refused(kNotUnder));
  }
  if (parts[0] == "Packages" && is_protected(parts[1], protected_names)) {
    return std::unexpected(refused("refusing to remove a manifest or an installed package"));
  }
  std::filesystem::path target = project.root;
  // Once a part cannot be looked up, the checks stop, but the remaining parts are still appended
  // so that `target` ends as the full path.
  bool checking = true;
  for (const auto part : parts) {
    target /= std::string(part);
    if (!checking) continue;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      checking = false;
    } else if (S_ISLNK(st.st_mode)) {
      return std::unexpected(refused("the path goes through a link; not following it"));
    }
  }
  if (!exists_following(target)) {
    // An absent path without a GUID, or with one that matches nothing, is a normal outcome and not
    // an error.
    if (!guid) return std::nullopt;
    auto found = find_by_meta_guid(project.root / "Assets", *guid);
    if (!found) return std::nullopt;
    target = std::move(*found);
  }
  // The asset goes before its .meta, so when its removal fails the .meta stays on disk and still
  // carries the GUID.
  if (is_folder_following(target)) {
    if (auto r = remove_path_retrying(target); !r) return std::unexpected(std::move(r.error()));
  } else if (auto r = remove_file(target); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = remove_file(target.string() + ".meta"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return target;
}

std::optional<std::filesystem::path> find_by_meta_guid(const std::filesystem::path& folder,
                                                       std::string_view guid) {
  const std::string needle = "guid: " + std::string(guid);
  for (const auto& entry : list_dir_entries(folder)) {
    const std::string& name = entry.native();
    if (!name.ends_with(".meta") || !text::is_valid_utf8(name)) continue;
    // A .meta file is a few lines; one too large to be one is passed over like an unreadable one.
    auto contents = orvane::platform::fs::read_bounded(entry, kMaxDefinitionFileBytes);
    if (!contents || !text::is_valid_utf8(*contents)) continue;
    std::string_view rest = *contents;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const auto line = rest.substr(0, nl);
      // The whole trimmed line must match, so a longer GUID that merely begins with this one does
      // not. Cutting the five characters of ".meta" turns "Old.cs.meta" into "Old.cs"; only the
      // .meta has been seen, so the asset may be absent.
      if (text::trim(line) == needle) return std::filesystem::path(name.substr(0, name.size() - 5));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return std::nullopt;
}

}  // namespace kiv
