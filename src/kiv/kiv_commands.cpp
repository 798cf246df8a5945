/*
 * Binds the name of each package-manager command to the mode it runs in and the function that
 * answers it. The handlers live in the headers included here, and kiv_commands hands the whole
 * table out as a view.
 */
#include "kiv/kiv_commands.hpp"

#include "kiv/browse.hpp"
#include "kiv/kiv_link.hpp"
#include "kiv/listing_refresh.hpp"
#include "kiv/prefs_commands.hpp"
#include "kiv/project_change.hpp"
#include "kiv/project_create.hpp"
#include "kiv/project_migrate.hpp"
#include "kiv/project_delete.hpp"
#include "kiv/projects.hpp"
#include "kiv/repositories.hpp"

namespace orvane::kiv {

namespace {

using commands::Mode;

// A new command needs its row here as well as its handler. The mode is chosen row by row:
// kiv_take_link, which only empties a slot in memory, is sync, while kiv_browse, which loads
// listings, is network.
constexpr commands::Command kCommands[] = {
    {"kiv_prefs", Mode::blocking, kiv_prefs_command},
    {"kiv_set_prefs", Mode::blocking, kiv_set_prefs_command},
    {"kiv_revoke_approval", Mode::blocking, kiv_revoke_approval_command},
    {"kiv_projects", Mode::blocking, kiv_projects_command},
    {"kiv_project_add", Mode::async, kiv_project_add_command},
    {"kiv_project_forget", Mode::async, kiv_project_forget_command},
    {"kiv_project", Mode::network, kiv_project_command},
    {"kiv_open_in_unity", Mode::async, kiv_open_in_unity_command},
    {"kiv_project_change", Mode::async, kiv_project_change_command},
    {"kiv_create_project", Mode::async, kiv_create_project_command},
    {"kiv_migrate_project", Mode::async, kiv_migrate_project_command},
    {"kiv_project_delete_preview", Mode::blocking, kiv_project_delete_preview_command},
    {"kiv_project_delete", Mode::async, kiv_project_delete_command},
    {"kiv_repositories", Mode::network, kiv_repositories_command},
    {"kiv_add_repository", Mode::network, kiv_add_repository_command},
    {"kiv_remove_repository", Mode::async, kiv_remove_repository_command},
    {"kiv_set_repository_approved", Mode::async, kiv_set_repository_approved_command},
    {"kiv_browse", Mode::network, kiv_browse_command},
    {"kiv_refresh", Mode::network, kiv_refresh_command},
    {"kiv_take_link", Mode::sync, kiv_take_link_command},
};

}  // namespace

// The span borrows the table without copying it. That holds for the whole run because the table
// has static storage, and its length follows the array, so a new row needs no count changed.
std::span<const commands::Command> kiv_commands() {
  return kCommands;
}

}  // namespace orvane::kiv
