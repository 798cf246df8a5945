#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_list.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/installation.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::apps {

// Refuses while the game runs, removes its folder, drops it from the registry and answers the
// installed-apps rows. A folder that holds the library, the launcher's data or the home folder
// is never removed.
std::expected<std::vector<AppListEntry>, std::string> uninstall_app(AppState& state,
                                                                    std::string_view app_id);

}  // namespace orvane::apps
