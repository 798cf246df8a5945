/*
 * Compares the new manifests with the recorded files by path and root hash; the disk is not read.
 */
#include "updates/install_plan.hpp"

#include <map>
#include <set>

namespace orvane::updates {

InstallProgress::Plan build_install_plan(const std::vector<quarn::LoadedDepot>& depots,
                                         quarn::Platform platform,
                                         const std::optional<quarn::InstallState>& previous) {
  // Without a previous state this stays empty, so each planned file counts as changed and none is
  // removed. A path recorded by two depots keeps the later hash.
  std::map<std::string, quarn::Multihash> old_files;
  if (previous) {
    for (const auto& depot : previous->installed_depots) {
      for (const auto& [path, hash] : depot.files) old_files.insert_or_assign(path, hash);
    }
  }
  InstallProgress::Plan plan;
  std::set<std::string> planned;
  for (const auto& depot : depots) {
    for (const auto& file : depot.manifest.files) {
      // A skipped file does not enter planned either, so if it was recorded before, it ends up in
      // removed.
      if (!quarn::applies_to(file, platform)) continue;
      const auto old = old_files.find(file.path);
      plan.files.push_back(PlanEntry{file.path, file.size, file.chunks.size(),
                                     depot.manifest.chunk_size,
                                     old == old_files.end() || old->second != file.root_hash});
      planned.insert(file.path);
    }
  }
  for (const auto& [path, hash] : old_files) {
    if (!planned.contains(path)) plan.removed.push_back(path);
  }
  return plan;
}

}  // namespace orvane::updates
