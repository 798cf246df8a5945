#pragma once

#include <string>
#include <vector>

#include "quarn-core/error/content_error.hpp"

namespace orvane::updates {

// The text of a run that gave up on files: the first file with its error, and how many more.
std::string format_quarantine_message(const std::vector<quarn::QuarantinedFile>& files);

}  // namespace orvane::updates
