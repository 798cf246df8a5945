/*
 * Obtains the Accelerator's version by running its executable and scanning what it prints, and
 * remembers the last answer. The cached call stats the file, compares path and modification time
 * with the single stored entry, and goes through the probe and the parser when either differs. The
 * entry is shared by the whole process and is read and written under its mutex.
 */
#include "kiv-core/accelerator/accelerator_version.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "platform/process/run_deadline.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace text = orvane::platform::text;

std::optional<std::string> parse_accelerator_version(std::string_view output) {
  constexpr std::string_view kPrefix = "Unity Accelerator v";
  std::size_t start = 0;
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const auto line = text::trim(output.substr(start, end - start));
    start = end + 1;
    if (line.size() < 19 || !line.starts_with(kPrefix)) continue;
    auto rest = line.substr(kPrefix.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && rest[n] != '\r' &&
           rest[n] != '\v' && rest[n] != '\f')
      ++n;
    // A line with a blank right after the "v" gives n = 0, and the search goes on with the next
    // line.
    if (n > 0) return std::string(rest.substr(0, n));
  }
  return std::nullopt;
}

std::optional<std::string> probe_accelerator_version(const std::filesystem::path& executable) {
  const auto output = orvane::platform::process::run_command_with_deadline(
      executable.string(), {}, std::chrono::seconds(10));
  if (!output) return std::nullopt;
  return parse_accelerator_version(*output);
}

namespace {

struct VersionCache {
  std::mutex mutex;
  bool filled = false;
  std::filesystem::path path;
  struct timespec mtime {};
  std::optional<std::string> version;
};

VersionCache& version_cache() {
  static VersionCache cache;
  return cache;
}

}  // namespace

std::optional<std::string> cached_accelerator_version(const std::filesystem::path& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return std::nullopt;
  auto& cache = version_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.filled && cache.path == executable && cache.mtime.tv_sec == st.st_mtim.tv_sec &&
      cache.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return cache.version;
  // The lock stays held while the command runs. The modification time was read before it, so a
  // file whose time changes during the probe fails the next comparison and is probed again.
  cache.version = probe_accelerator_version(executable);
  cache.path = executable;
  cache.mtime = st.st_mtim;
  cache.filled = true;
  return cache.version;
}

}  // namespace kiv::accelerator
