#include "quarn-core/update/download_estimate.hpp"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "quarn-core/install/stale_files.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace quarn {

std::string DownloadEstimate::debug_text() const {
  return fmt::format("DownloadEstimate {{ patch_bytes: {}, chunk_bytes: {} }}", patch_bytes,
                     chunk_bytes);
}

std::optional<DownloadEstimate> estimate_download(const Installation& installation,
                                                  const std::vector<LoadedDepot>& depots) {
  auto state = read_install_state(installation);
  if (!state) return std::nullopt;
  std::unordered_map<std::string, Multihash> installed;
  for (const auto& d : state->installed_depots) {
    for (const auto& [path, hash] : d.files) installed.insert_or_assign(path, hash);
  }
  if (installed.empty()) return std::nullopt;
  // Content the run can take without fetching: a file already at its path, or one at a path the
  // new build no longer names (the run moves such a file into place). A file that stays where
  // it is cannot also be moved, so its content counts only for its own path.
  std::set<std::string> new_paths;
  for (const auto& depot : depots) {
    for (const auto& f : depot.manifest.files)
      new_paths.insert(unicode_lower(canonical_manifest_path(f.path)));
  }
  std::set<Multihash> movable;
  for (const auto& [path, hash] : installed) {
    if (!new_paths.contains(unicode_lower(canonical_manifest_path(path)))) movable.insert(hash);
  }

  DownloadEstimate e;
  // The run fetches a chunk once however many files or depots need it.
  std::set<Multihash> counted;
  for (const auto& depot : depots) {
    std::unordered_map<std::string, const FilePatch*> patches;
    if (depot.patch) {
      for (const auto& p : depot.patch->patches) {
        if (p.algorithm.known() && p.compression.known()) patches.insert_or_assign(p.path, &p);
      }
    }
    const std::uint64_t cs = depot.manifest.chunk_size;
    for (const auto& f : depot.manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      const auto here = installed.find(f.path);
      if (here != installed.end() && here->second == f.root_hash) continue;
      if (movable.contains(f.root_hash)) continue;
      const auto p = patches.find(f.path);
      if (p != patches.end() && p->second->stored_size != 0) {
        const auto i = installed.find(f.path);
        if (i != installed.end() && i->second == p->second->from_hash) {
          e.patch_bytes += p->second->stored_size;
          continue;
        }
      }
      for (std::size_t k = 0; k < f.chunks.size(); ++k) {
        if (!counted.insert(f.chunks[k]).second) continue;
        const std::uint64_t start = cs * k;
        e.chunk_bytes += start >= f.size ? 0 : std::min<std::uint64_t>(cs, f.size - start);
      }
    }
  }
  return e;
}

}  // namespace quarn
