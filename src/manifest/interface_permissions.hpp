#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::manifest {

// One allow or deny entry of a scope: an object of named fields. The opener's entries have a
// "url" pattern over the whole URL text or a "path" pattern over file-system paths.
using ScopeEntry = platform::json::Value;

struct ScopeSet {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Which content may use a grant. Only the launcher's own embedded interface is ever granted.
enum class GrantOrigin : std::uint8_t { local };

// One grant of one plugin command.
struct CommandGrant {
  std::vector<std::string> window_patterns;   // glob patterns over the calling window's label
  std::vector<std::string> webview_patterns;  // ... over the calling webview's label
  GrantOrigin origin = GrantOrigin::local;
  std::optional<std::uint64_t> scope;  // a key of InterfacePermissions::command_scopes
};

// What a vetted call may touch: the command scopes of its applying grants and its plugin's
// global scope. The program's own commands get neither.
struct AllowedCall {
  std::vector<ScopeSet> command_scopes;
  std::optional<ScopeSet> global_scope;
};

// Which plugin commands ("plugin:window|hide") the page may call, fixed when the launcher is
// built. The program's own commands carry no "plugin:" prefix and are not looked up here.
struct InterfacePermissions {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeSet> command_scopes;
  std::map<std::string, ScopeSet, std::less<>> global_scopes;  // by plugin name

  // Decides whether a call runs. Each of the launcher's windows holds one webview of its own
  // label, so `window_label` is matched against both kinds of pattern. Refused:
  // "Command {command} not allowed by ACL".
  std::expected<AllowedCall, std::string> vet(std::string_view command,
                                              std::string_view window_label, bool local) const;
};

// The table the launcher is built with: 128 commands, all for the window "main", local only.
InterfacePermissions interface_permissions();

// The opener's checks against the scopes a vetted call received. Refused:
// "Not allowed to open url {url}" (or "path"), followed by " with {program}" when the caller
// named a program to open it with.
std::expected<void, std::string> check_open_url(std::string_view url, const AllowedCall& scopes,
                                                std::optional<std::string_view> program);
std::expected<void, std::string> check_open_path(std::string_view path, const AllowedCall& scopes,
                                                 std::optional<std::string_view> program);

}  // namespace orvane::manifest
