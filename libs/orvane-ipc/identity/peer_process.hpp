#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace orvane::ipc {

// The code-signature verdict of an executable image: "verified" carries the signer, the two
// other states the reason.
struct SignatureVerdict {
  enum class State { verified, unsigned_, unchecked };
  State state = State::unchecked;
  std::string text;  // the signer when verified, else the reason

  static SignatureVerdict unchecked(std::string reason) {
    return {State::unchecked, std::move(reason)};
  }
};
std::string_view state_text(SignatureVerdict::State state);

// The process behind a TCP peer, as read when it connected. A process is named by its pid
// together with its start time, so that a reused pid is never taken for the earlier process.
struct PeerProcess {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
  std::string image_name;        // the executable's file name; may be empty
  std::string image_path;        // the executable's path; may be empty
  std::optional<std::string> command_line;
  std::optional<std::string> project_path_from_command_line;
  bool same_user = false;
  bool same_logon_session = true;  // always on this platform
  SignatureVerdict signature = SignatureVerdict::unchecked("");
};

// {"pid", "startedAt" (decimal text), "imagePath", "imageName", "signature", "commandLine",
//  "projectPathFromCommandLine", "sameLogonSession", "sameUser"}; absent texts are null.
platform::json::Value to_json(const PeerProcess& process);
// The text, or null when absent.
platform::json::Value text_or_null(const std::optional<std::string>& text);
platform::json::Value to_json(const SignatureVerdict& verdict);

}  // namespace orvane::ipc
