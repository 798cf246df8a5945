/*
 * Builds the text for files that could not be replaced, which describe_run_failure falls back to
 * when no more specific cause fits.
 */
#include "updates/quarantine_message.hpp"

#include <fmt/format.h>

namespace orvane::updates {

std::string format_quarantine_message(const std::vector<quarn::QuarantinedFile>& files) {
  const std::string first =
      files.empty() ? "" : fmt::format("{} ({})", files[0].path, files[0].error);
  // Three files give " and 2 more"; a single one adds nothing.
  const std::string more = files.size() >= 2 ? fmt::format(" and {} more", files.size() - 1) : "";
  return fmt::format(
      "Couldn't replace {}{}. Another program has it open - usually the game still running in the "
      "background (check your system monitor) or antivirus. Close it, then choose Repair.",
      first, more);
}

}  // namespace orvane::updates
