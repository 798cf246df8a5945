#include "quarn-core/install/part_files.hpp"

#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace quarn {

namespace fs = std::filesystem;

void sweep_part_files(const Installation& installation) {
  const fs::path& dir = installation.install_dir();
  if (!install_dir_usable(dir)) return;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  // Another install's part files inside this folder are its own paused download.
  walk_install_tree(dir, ForeignFolders(installation.foreign_folders()), [](const TreeEntry& e) {
    if (!fs::is_regular_file(e.status)) return;
    const auto& name = e.path.native();
    // State-file temporaries a crashed write left behind sit at the top level only.
    const bool state_temp = e.depth == 0 && engine_files::is_state_temp(e.path.filename().native());
    if (name.ends_with(engine_files::kPartSuffix) || name.ends_with(engine_files::kAsideSuffix) ||
        state_temp) {
      static_cast<void>(remove_file_with_retry(e.path));
    }
  });
}

}  // namespace quarn
