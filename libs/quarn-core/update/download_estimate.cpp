#include "quarn-core/update/download_estimate.hpp"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "quarn-core/state/install_state.hpp"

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
  std::set<Multihash> installed_hashes;
  for (const auto& [path, hash] : installed) installed_hashes.insert(hash);

  DownloadEstimate e;
  for (const auto& depot : depots) {
    std::unordered_map<std::string, const FilePatch*> patches;
    if (depot.patch) {
      for (const auto& p : depot.patch->patches) {
        if (p.algorithm.known() && p.compression.known()) patches.insert_or_assign(p.path, &p);
      }
    }
    std::set<Multihash> counted;
    const std::uint64_t cs = depot.manifest.chunk_size;
    for (const auto& f : depot.manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      if (installed_hashes.contains(f.root_hash)) continue;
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
