#pragma once

#include <span>

#include "commands/command_table.hpp"

namespace orvane::kiv {

// The local templates: listing, saving, deleting, capturing from a project, import and export.
std::span<const commands::Command> template_commands();

}  // namespace orvane::kiv
