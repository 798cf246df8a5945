/*
 * Keeps one estimate per game in a map behind a mutex, so threads can look up and store at the
 * same time; a newer estimate replaces the older.
 */
#include "updates/estimate_cache.hpp"

#include <map>
#include <mutex>

namespace orvane::updates {

namespace {

struct Cache {
  std::mutex mutex;
  std::map<std::string, CachedEstimate> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::optional<std::uint64_t> cached_estimate(const std::string& game_id,
                                             const std::string& available,
                                             const std::optional<std::string>& installed) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(game_id);
  // Both versions must match exactly. An absent installed version equals only another absent one,
  // so an estimate made before the first install misses after it.
  if (it == c.entries.end() || it->second.available_version != available ||
      it->second.installed_version != installed) {
    return std::nullopt;
  }
  return it->second.download_size;
}

void remember_estimate(const std::string& game_id, CachedEstimate estimate) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.insert_or_assign(game_id, std::move(estimate));
}

}  // namespace orvane::updates
