/*
 * Decides whether a connecting process may be served, and whether a remembered project entry
 * admits it without more ado. The refusal checks run in a fixed order and the first that fails
 * gives the client its text. Entries are matched on expiry, signature, project path and signer
 * together, with paths compared in a normalized form.
 */
#include "orvane-ipc/policy/peer_policy.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace orvane::ipc {

std::expected<void, PolicyRefusal> evaluate_peer_policy(const PeerProcess& process, bool dev_mode) {
  auto refuse = [](std::string text) {
    return std::unexpected(PolicyRefusal{1007, std::move(text)});
  };
  if (process.pid == static_cast<std::int32_t>(::getpid())) {
    return refuse("the launcher will not serve itself");
  }
  if (!process.same_user)
    return refuse("the process is not running as the same user as the launcher");
  if (!process.same_logon_session) {
    return refuse("the process is in a different logon session from the launcher");
  }
  if (process.signature.state == SignatureVerdict::State::unsigned_) {
    if (!dev_mode) {
      return refuse(fmt::format(
          "the connecting program is not signed by a verified publisher ({}); the launcher only "
          "prompts for signed programs unless developer mode is on",
          process.signature.text));
    }
    platform::log::warn(
        "orvane::ipc", "developer mode: considering an unsigned peer",
        {{"pid", process.pid}, {"image", process.image_path}, {"reason", process.signature.text}});
  }
  return {};
}

std::int64_t allowed_project_expiry(const core::AllowedProject& entry) {
  // With added_at 1000 and no expires_at the entry ends at 1000 + 2592000 = 2593000.
  return entry.expires_at.value_or(entry.added_at + kAllowedProjectLifetime);
}

bool allowed_project_expired(const core::AllowedProject& entry, std::int64_t now) {
  // The expiry second itself already counts as expired.
  return now >= allowed_project_expiry(entry);
}

// signature.text is compared as the signer only after the state is known to be verified, since for
// an unsigned program the same field holds the reason. The optional path is likewise tested before
// it is read.
bool match_allowed_project(const PeerProcess& process, const core::AllowedProject& entry) {
  return !allowed_project_expired(entry, unix_now()) && process.project_path_from_command_line &&
         process.signature.state == SignatureVerdict::State::verified &&
         project_paths_equal(*process.project_path_from_command_line, entry.project_path) &&
         process.signature.text == entry.signer;
}

// "C:\proj\" becomes "C:/proj" and "/" becomes empty. Letter case is kept, so paths that differ
// only in case are not equal.
std::string normalize_compare_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool project_paths_equal(std::string_view a, std::string_view b) {
  return normalize_compare_path(a) == normalize_compare_path(b);
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvane::ipc
