#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

// The access screen's view {"channel","pending","granted","allowedProjects"}, after dropping the
// grants of ended processes, past declines and expired always-allowed projects.
platform::json::Value drop_expired_allowed_projects(AppState& state);

// Removes the process's grant and ends its sessions ("access-revoked"); whether a grant was
// there.
bool revoke_peer_grant(AppState& state, std::int32_t pid, std::uint64_t start_time);
// Revokes the grants of unsigned programs (developer mode switched off).
void revoke_all_grants(AppState& state);
// Takes a project off the always-allowed list and revokes the standing grants made through it.
std::expected<void, std::string> forget_allowed_project(AppState& state, const std::string& path);

// After sign-out or the loss of the session: every grant goes, no client stays granted and every
// waiting prompt is withdrawn ("signed-out"), so that a program allowed under one account is
// never handed another account's credential.
void forget_grants_of_account(AppState& state);

// A process start time as the interface sends it back: decimal, an optional leading "+".
std::optional<std::uint64_t> parse_start_time(std::string_view text);

}  // namespace orvane::ipc
