#pragma once

#include <memory>

#include "commands/invocation.hpp"
#include "platform/json/value.hpp"

namespace orvane::shell {

class Host;

// The native file and folder chooser; answers the chosen path (a list when `multiple`), or null
// when the user cancels.
void open_file_dialog(Host& host, const platform::json::Value& args, std::unique_ptr<commands::Reply> reply);
// A message with an OK button, or a question with OK and Cancel when `cancelLabel` is given;
// answers whether OK was chosen.
void message_dialog(Host& host, const platform::json::Value& args, std::unique_ptr<commands::Reply> reply);

}  // namespace orvane::shell
