#include "quarn-core/install/part_files.hpp"

#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/install/engine_files.hpp"

namespace quarn {

namespace fs = std::filesystem;

void sweep_part_files(const Installation& installation) {
  const fs::path& dir = installation.install_dir();
  if (!install_dir_usable(dir)) return;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const auto& name = it->path().native();
    // State-file temporaries a crashed write left behind sit at the top level only.
    const bool state_temp =
        it.depth() == 0 && engine_files::is_state_temp(it->path().filename().native());
    if (fs::is_regular_file(it->symlink_status(ec)) && !ec &&
        (name.ends_with(engine_files::kPartSuffix) || name.ends_with(engine_files::kAsideSuffix) ||
         state_temp)) {
      static_cast<void>(remove_file_with_retry(it->path()));
    }
    it.increment(ec);
    if (ec) {
      ec.clear();
      if (it == end) break;
      it.pop(ec);
      if (ec) break;
    }
  }
}

}  // namespace quarn
