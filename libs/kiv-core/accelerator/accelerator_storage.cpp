/*
 * Measures what a storage folder holds and how much room its volume has, and joins both with the
 * free-space limits into one record that can be written as JSON. build_accelerator_storage drives
 * it: measure_cache_usage sorts the folder's direct entries into cache, log and other bytes, with
 * walk_tree adding up the subfolders, and find_volume_space picks the mount that holds the folder.
 * The walk does not follow links below the folder, and it counts what it cannot read instead of
 * failing. The eviction floor exists only when a volume was found.
 */
#include "kiv-core/accelerator/accelerator_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "kiv-core/accelerator/accelerator_config.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// O_NOFOLLOW refuses a path whose last part is a link, even if a directory was swapped for one
// after it was listed. fdopendir takes over the descriptor on success, so it is closed by hand
// only on failure.
Dir open_dir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return Dir(d);
}

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

struct Tally {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Everything below `root`, which is a directory already known not to be a link.
void walk_tree(const std::string& root, Tally& tally, std::uint64_t& unreadable) {
  // An explicit stack replaces recursion, so deep trees do not use up the call stack. Each
  // directory is closed before the next is opened, which keeps the number of open descriptors
  // constant.
  std::vector<std::string> stack{root};
  struct stat st {};
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    Dir d = open_dir(dir);
    if (!d) {
      ++unreadable;
      continue;
    }
    const int dfd = ::dirfd(d.get());
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is reset for each entry because the calls in between may have set it.
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) ++unreadable;
        break;
      }
      if (is_dot(e->d_name)) continue;
      if (e->d_type == DT_LNK) continue;
      // The type from readdir saves a stat for directories. Some file systems report DT_UNKNOWN
      // instead, so the link and directory tests are repeated below on the stat result.
      if (e->d_type == DT_DIR) {
        stack.push_back(dir + '/' + e->d_name);
        continue;
      }
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++unreadable;
        continue;
      }
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(dir + '/' + e->d_name);
        continue;
      }
      // This is the length of the file, not the disk blocks it takes, and a file with several hard
      // links counts once per name.
      tally.bytes += static_cast<std::uint64_t>(st.st_size);
      ++tally.files;
    }
  }
}

// The case is ignored, so CacheDB2 matches; a name shorter than seven characters simply fails to
// compare equal.
bool starts_with_cachedb(std::string_view name) {
  return text::ascii_lower(name.substr(0, 7)) == "cachedb";
}

// Matches agent.LOG and the rotated agent.log.1, but not catalog, which lacks the dot.
bool is_log_name(std::string_view name) {
  const auto lower = text::ascii_lower(name);
  return lower.ends_with(".log") || lower.find(".log.") != std::string::npos;
}

}  // namespace

// Only the name of a direct entry chooses its class: a log file inside a cachedb folder counts as
// cache, and one inside another folder as other. Each entry is added to one class and to the
// total, so total_bytes equals cache_bytes + log_bytes + other_bytes.
CacheUsage measure_cache_usage(const fs::path& dir) {
  CacheUsage usage;
  const std::string root = dir.string();
  Dir d = open_dir(root);
  if (!d) {
    // A folder that is missing, or is itself a link, gives zero sizes and one unreadable entry.
    usage.unreadable = 1;
    return usage;
  }
  const int dfd = ::dirfd(d.get());
  struct stat st {};
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) ++usage.unreadable;
      break;
    }
    if (is_dot(e->d_name)) continue;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++usage.unreadable;
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    const std::string_view name = e->d_name;
    Tally tally;
    if (S_ISDIR(st.st_mode)) {
      const std::string path = root + '/' + e->d_name;
      walk_tree(path, tally, usage.unreadable);
      if (starts_with_cachedb(name)) {
        usage.cache_dirs.push_back({text::to_utf8_lossy(name),
                                    text::to_utf8_lossy((dir / e->d_name).string()), tally.bytes,
                                    tally.files});
        usage.cache_bytes += tally.bytes;
      } else {
        usage.other_bytes += tally.bytes;
      }
    } else {
      tally.bytes = static_cast<std::uint64_t>(st.st_size);
      tally.files = 1;
      (is_log_name(name) ? usage.log_bytes : usage.other_bytes) += tally.bytes;
    }
    usage.total_bytes += tally.bytes;
    usage.files += tally.files;
  }
  // readdir gives no fixed order, so sorting by name keeps the result steady between calls.
  std::sort(usage.cache_dirs.begin(), usage.cache_dirs.end(),
            [](const CacheDirUsage& a, const CacheDirUsage& b) { return a.name < b.name; });
  return usage;
}

namespace {

// Mount points in /proc/self/mounts write blanks, tabs, newlines and "\" as octal escapes.
std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure three characters follow the backslash. For \040 the sum is 0*64 + 4*8 +
    // 0 = 32, a blank; a backslash without three octal digits after it is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const auto oct = s.substr(i + 1, 3);
      if (oct.size() == 3 &&
          std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Applied to the folder and to the mount points alike, so that both are compared in the same form.
std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.starts_with("//?/")) s.erase(0, 4);
  return s;
}

}  // namespace

std::optional<VolumeSpace> find_volume_space_in(const fs::path& dir,
                                                const std::string& mount_table) {
  std::error_code ec;
  // Links are resolved first, because the volume is that of the real location. When that fails,
  // for instance for a folder that does not exist, the path is used as given.
  fs::path resolved = fs::canonical(dir, ec);
  if (ec) resolved = dir;
  const std::string path = slashed(text::to_utf8_lossy(resolved.string()));

  struct Candidate {
    std::string mount;
    std::size_t order;
  };
  std::vector<Candidate> candidates;
  std::istringstream lines(mount_table);
  std::string line;
  std::size_t order = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_field;
    if (!(fields >> device >> mount_field)) continue;
    std::string mount = unescape_mount(mount_field);
    std::string trimmed = slashed(text::to_utf8_lossy(mount));
    while (trimmed.ends_with('/')) trimmed.pop_back();
    // The root "/" is trimmed to an empty text and contains every path. Otherwise the match must
    // end at a path boundary: /srv contains /srv/ua but not /srv2/ua.
    const bool contains =
        trimmed.empty() || trimmed == path ||
        (path.starts_with(trimmed) && path.size() > trimmed.size() && path[trimmed.size()] == '/');
    // The untrimmed, unescaped mount is kept, since statvfs needs the real bytes and not the
    // converted text used for comparing.
    if (contains) candidates.push_back({std::move(mount), order});
    ++order;
  }
  // Longest mount point first; of equal ones the later in the table.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mount.size() != b.mount.size()) return a.mount.size() > b.mount.size();
    return a.order > b.order;
  });
  // The most specific mount is tried first; if it cannot be queried or has no size, the next
  // enclosing one is used.
  for (const auto& c : candidates) {
    struct statvfs vfs {};
    if (::statvfs(c.mount.c_str(), &vfs) != 0) continue;
    const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_frsize) * vfs.f_blocks;
    // Volumes without a size (proc, sysfs and the like) are not volumes here.
    if (total == 0) continue;
    // f_frsize is the unit of both block counts. f_bavail leaves out blocks reserved for
    // privileged users, so the free figure is what an ordinary process can still fill.
    return VolumeSpace{text::to_utf8_lossy(c.mount), total,
                       static_cast<std::uint64_t>(vfs.f_frsize) * vfs.f_bavail};
  }
  return std::nullopt;
}

// If the table cannot be read, its text is empty and the result is none.
std::optional<VolumeSpace> find_volume_space(const fs::path& dir) {
  std::ifstream in("/proc/self/mounts");
  std::stringstream table;
  table << in.rdbuf();
  return find_volume_space_in(dir, table.str());
}

// The larger of the two limits wins: on a 500 GB volume, 10 percent is 50 GB, which beats a fixed
// 20 GB. Percentages over 100 count as 100.
std::uint64_t eviction_floor(std::uint64_t min_free_bytes, std::uint64_t min_free_percent,
                             std::uint64_t total_bytes) {
  const std::uint64_t percent = std::min<std::uint64_t>(min_free_percent, 100);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Multiplying before dividing keeps small sizes exact: 250 bytes at 10 percent give 25, where
  // dividing first would give 20. A product that would overflow is held at the largest value, and
  // the test for zero percent guards the division.
  const std::uint64_t product =
      percent != 0 && total_bytes > kMax / percent ? kMax : total_bytes * percent;
  return std::max(product / 100, min_free_bytes);
}

// config may be null, in which case the default limits apply.
AcceleratorStorage build_accelerator_storage(const fs::path& storage_dir,
                                             const json::Value* config) {
  AcceleratorStorage out;
  out.usage = measure_cache_usage(storage_dir);
  out.volume = find_volume_space(storage_dir);
  out.min_free_bytes = config ? config_min_free_bytes(*config) : kDefaultMinFreeBytes;
  out.min_free_percent = config ? config_min_free_percent(*config) : kDefaultMinFreePercent;
  if (out.volume)
    out.eviction_floor_bytes =
        eviction_floor(out.min_free_bytes, out.min_free_percent, out.volume->total_bytes);
  return out;
}

json::Value storage_to_json(const AcceleratorStorage& s) {
  json::Value out = json::Value::object();
  out.set("totalBytes", s.usage.total_bytes);
  out.set("files", s.usage.files);
  out.set("cacheBytes", s.usage.cache_bytes);
  out.set("logBytes", s.usage.log_bytes);
  out.set("otherBytes", s.usage.other_bytes);
  json::Value dirs = json::Value::array();
  for (const auto& d : s.usage.cache_dirs) {
    json::Value row = json::Value::object();
    row.set("name", d.name);
    row.set("path", d.path);
    row.set("bytes", d.bytes);
    row.set("files", d.files);
    dirs.push(std::move(row));
  }
  out.set("cacheDirs", std::move(dirs));
  out.set("unreadable", s.usage.unreadable);
  if (s.volume) {
    json::Value v = json::Value::object();
    v.set("mount", s.volume->mount);
    v.set("totalBytes", s.volume->total_bytes);
    v.set("freeBytes", s.volume->free_bytes);
    out.set("volume", std::move(v));
  } else {
    out.set("volume", json::Value());
  }
  // Null means that no volume was found, which differs from a floor of 0 bytes.
  out.set("evictionFloorBytes",
          s.eviction_floor_bytes ? json::Value(*s.eviction_floor_bytes) : json::Value());
  out.set("minFreeBytes", s.min_free_bytes);
  out.set("minFreePercent", s.min_free_percent);
  return out;
}

}  // namespace kiv::accelerator
