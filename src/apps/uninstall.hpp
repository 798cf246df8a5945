#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_list.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/install/installation.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// Removes the installation's folder with everything under it; a folder that is not there is
// success. A refusal for permission is tried once more. Never follows a link out of the tree.
std::expected<void, quarn::ContentError> remove_install_dir(
    const quarn::Installation& installation);

// Refuses while the game runs, removes its folder, drops it from the registry and answers the
// installed-apps rows. A folder that holds the library, the launcher's data or the home folder
// is never removed.
std::expected<std::vector<AppListEntry>, std::string> uninstall_app(AppState& state,
                                                                    std::string_view app_id);

}  // namespace orvane::apps
