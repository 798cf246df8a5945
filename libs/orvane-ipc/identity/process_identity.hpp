#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane-ipc/identity/peer_process.hpp"

namespace orvane::ipc {

// Field 22 of a /proc/<pid>/stat line, read after the last ")" so that a process name with
// spaces or parentheses does not shift it.
std::optional<std::uint64_t> parse_stat_start_time(std::string_view stat_line);
std::optional<std::uint64_t> read_process_start_time(std::int32_t pid);
// Field 4, the parent's pid, read the same way.
std::optional<std::int32_t> parse_stat_parent(std::string_view stat_line);
std::optional<std::int32_t> read_parent_pid(std::int32_t pid);
// Whether the process with this pid is still the one that started at this time.
bool process_started_at(std::int32_t pid, std::uint64_t start_time);

// The argument after the first "-projectPath" (ASCII case ignored), unless it is empty or last.
std::optional<std::string> find_project_path_arg(std::span<const std::string> args);
// The NUL-separated arguments of /proc/<pid>/cmdline, empty pieces dropped, bytes that are not
// UTF-8 replaced.
std::vector<std::string> split_cmdline(std::string_view bytes);

std::expected<PeerProcess, std::string> read_process_identity(std::int32_t pid);

// Code signatures are not checked on this platform: always "unchecked".
SignatureVerdict check_code_signature(std::string_view path);

// Control characters and newlines of a peer's text escaped, for logging.
std::string escape_for_log(std::string_view text);

}  // namespace orvane::ipc
