#pragma once

#include <expected>
#include <string>

#include "launcher-core/project_delete/deletable_project.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// The folders a project deletion is judged against: the launcher's own, the user's kept ones
// and the projects list, read fresh. Fails with the kiv home's or config.json's text.
std::expected<core::DeleteContext, std::string> build_delete_context(AppState& state);

void kiv_project_delete_preview_command(commands::Call& call);
void kiv_project_delete_command(commands::Call& call);

}  // namespace orvane::kiv
