#pragma once

#include <memory>
#include <string_view>

#include "commands/invocation.hpp"
#include "manifest/interface_permissions.hpp"
#include "platform/json/value.hpp"

namespace orvane::shell {

class Host;

// Runs a plugin command the interface permissions have allowed ("plugin:window|hide"), with the
// scopes of the grants that applied, and answers it once. The arguments are those the page
// sent:
//   event|listen {event} -> id        event|unlisten {event, eventId}    event|emit {event, payload}
//   window|hide, show, close, minimize, set_focus, start_dragging, internal_toggle_maximize,
//     is_focused, is_visible, is_maximized, is_minimized, is_decorated, title, scale_factor,
//     inner_size, outer_size
//   app|name, version, identifier                 deep-link|get_current -> [url] or null
//   dialog|open {options: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}}
//     -> path, [path] or null
//   dialog|message {message, title, kind: info|warning|error, okLabel, cancelLabel} -> bool
//   opener|open_url {url, with}    opener|open_path {path, with}    opener|reveal_item_in_dir {path}
//   autostart|is_enabled, enable, disable
//   notification|is_permission_granted, request_permission, notify {options: {title, body}}
// A granted command the launcher does not offer fails with "Command {} is not available".
void run_plugin_command(Host& host, std::string_view command, manifest::AllowedCall grant,
                        const platform::json::Value& args, std::unique_ptr<commands::Reply> reply);

}  // namespace orvane::shell
