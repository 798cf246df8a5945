#pragma once

namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// Takes a VPM project under kiv: everything but VRChat's own packages moves into
// Packages/kiv-manifest.json, the project is remembered, and its packages are installed.
void kiv_migrate_project_command(commands::Call& call);

}  // namespace orvane::kiv
