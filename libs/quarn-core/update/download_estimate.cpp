#include "quarn-core/update/download_estimate.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/fs/unique_fd.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/manifest/manifest_path.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace quarn {

std::string DownloadEstimate::debug_text() const {
  return fmt::format("DownloadEstimate {{ patch_bytes: {}, chunk_bytes: {} }}", patch_bytes,
                     chunk_bytes);
}

namespace {

// Which chunks of `f` an earlier run of the update already wrote into the file's part file, as
// the run finds them: a part file of the file's own length, each chunk hashed. Empty when there
// is none to take from.
std::vector<bool> chunks_in_part_file(const std::filesystem::path& install_dir,
                                      const ManifestFile& f, std::uint32_t chunk_size) {
  if (f.size == 0 || f.chunks.empty() || chunk_size == 0) return {};
  const std::filesystem::path part = part_path_of(install_dir / f.path);
  orvane::platform::fs::UniqueFd fd(
      ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != f.size)
    return {};
  std::vector<bool> have(f.chunks.size(), false);
  BufferPool::Buffer bytes;
  for (std::size_t k = 0; k < f.chunks.size(); ++k) {
    const std::uint64_t start = std::uint64_t{chunk_size} * k;
    if (start >= f.size) break;
    const std::uint64_t length = std::min<std::uint64_t>(chunk_size, f.size - start);
    have[k] = read_chunk_at(fd.get(), k, chunk_size, length, bytes) &&
              Multihash::of(bytes).digest() == f.chunks[k].digest();
  }
  return have;
}

}  // namespace

std::optional<DownloadEstimate> estimate_download(const Installation& installation,
                                                  const std::vector<LoadedDepot>& depots) {
  // The state's files are walked once as they are read, never held: each is looked up among the
  // new version's files, which the caller holds anyway.
  std::vector<const ManifestFile*> files;  // the new version's, that apply, in order
  std::unordered_multimap<std::string_view, std::size_t> by_path;
  std::set<Multihash> wanted;
  // Content the run can take without fetching: a file already at its path, or one at a path the
  // new build no longer names (the run moves such a file into place). A file that stays where
  // it is cannot also be moved, so its content counts only for its own path.
  std::set<std::string> new_paths;
  for (const auto& depot : depots) {
    for (const auto& f : depot.manifest.files) {
      new_paths.insert(unicode_lower(canonical_manifest_path(f.path)));
      if (!applies_to(f, installation.platform())) continue;
      by_path.emplace(f.path, files.size());
      files.push_back(&f);
      wanted.insert(f.root_hash);
    }
  }
  std::vector<std::optional<Multihash>> here(files.size());  // what the state says each path holds
  std::set<Multihash> movable;
  std::size_t recorded = 0;
  const auto state = read_install_state(installation, [&](std::size_t, std::string_view,
                                                          std::string_view path,
                                                          const Multihash& hash) {
    ++recorded;
    const auto [first, last] = by_path.equal_range(path);
    for (auto i = first; i != last; ++i) here[i->second] = hash;
    if (wanted.contains(hash) && !new_paths.contains(unicode_lower(canonical_manifest_path(path))))
      movable.insert(hash);
  });
  if (!state || recorded == 0) return std::nullopt;

  DownloadEstimate e;
  // The run fetches a chunk once however many files or depots need it.
  std::set<Multihash> counted;
  std::size_t next = 0;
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
      const std::optional<Multihash>& installed = here[next++];
      if (installed && *installed == f.root_hash) continue;
      if (movable.contains(f.root_hash)) continue;
      // What an earlier run of this update left ready beside the file is not fetched again.
      const std::vector<bool> ready =
          chunks_in_part_file(installation.install_dir(), f, depot.manifest.chunk_size);
      if (!ready.empty() && std::find(ready.begin(), ready.end(), false) == ready.end()) continue;
      const auto p = patches.find(f.path);
      if (p != patches.end() && p->second->stored_size != 0 && installed &&
          *installed == p->second->from_hash) {
        e.patch_bytes += p->second->stored_size;
        continue;
      }
      for (std::size_t k = 0; k < f.chunks.size(); ++k) {
        if (k < ready.size() && ready[k]) continue;
        if (!counted.insert(f.chunks[k]).second) continue;
        const std::uint64_t start = cs * k;
        e.chunk_bytes += start >= f.size ? 0 : std::min<std::uint64_t>(cs, f.size - start);
      }
    }
  }
  return e;
}

}  // namespace quarn
