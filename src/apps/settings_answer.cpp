/*
 * Sends a settings result down one of the two paths of a call, ok or fail.
 */
#include "apps/settings_answer.hpp"

namespace orvane::apps {

void answer_settings(commands::Call& call, const std::expected<SettingsView, std::string>& result) {
  if (result) return call.ok(result->to_json());
  call.fail(result.error());
}

}  // namespace orvane::apps
