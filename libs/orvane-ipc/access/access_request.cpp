/*
 * Builds the record of a process asking for access, turns it and its withdrawal into JSON, and
 * maps decisions to and from their texts. The record keeps the process's identity apart from what
 * the client says about itself, and only the identity decides whether a lasting permission can be
 * given.
 */
#include "orvane-ipc/access/access_request.hpp"

namespace orvane::ipc {

namespace json = platform::json;

// The match is exact and case-sensitive. Other text, the empty one included, gives no decision,
// and the caller has to deal with that.
std::optional<AccessDecision> parse_access_decision(std::string_view text) {
  if (text == "once") return AccessDecision::once;
  if (text == "always") return AccessDecision::always;
  if (text == "deny") return AccessDecision::deny;
  return std::nullopt;
}

std::string_view decision_text(AccessDecision decision) {
  switch (decision) {
    case AccessDecision::once:
      return "once";
    case AccessDecision::always:
      return "always";
    case AccessDecision::deny:
      return "deny";
  }
  // A value outside the enumerators is told as a refusal, never as a grant.
  return "deny";
}

std::string cut_to_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts just before the character that would exceed the limit, so no UTF-8 sequence is split:
      // "aéb" with a limit of 2 gives "aé", which is three bytes.
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

AccessRequest build_access_request(std::uint64_t id, const PeerProcess& process,
                                   const RequestAccessParams& params, std::int64_t received_at) {
  AccessRequest r;
  r.request_id = id;
  r.identity = process;
  if (params.purpose) r.purpose = cut_to_characters(*params.purpose, kPurposeLimit);
  if (params.client) {
    r.client_name = params.client->name;
    r.client_version = params.client->version;
  }
  if (params.project) {
    r.project_path_claimed = params.project->path;
    r.project_name_claimed = params.project->name;
  }
  // Needs both a project path taken from the process's command line and a verified signature. The
  // path claimed in the request has no influence here.
  r.can_always_allow = process.project_path_from_command_line.has_value() &&
                       process.signature.state == SignatureVerdict::State::verified;
  r.received_at = received_at;
  return r;
}

json::Value to_json(const AccessRequest& request) {
  json::Value v = json::Value::object();
  v.set("requestId", static_cast<unsigned long long>(request.request_id));
  v.set("identity", to_json(request.identity));
  v.set("purpose", text_or_null(request.purpose));
  v.set("clientName", text_or_null(request.client_name));
  v.set("clientVersion", text_or_null(request.client_version));
  v.set("projectPathClaimed", text_or_null(request.project_path_claimed));
  v.set("projectNameClaimed", text_or_null(request.project_name_claimed));
  v.set("canAlwaysAllow", request.can_always_allow);
  v.set("receivedAt", static_cast<long long>(request.received_at));
  return v;
}

json::Value withdrawal_json(std::uint64_t request_id, std::string_view reason) {
  json::Value v = json::Value::object();
  v.set("requestId", static_cast<unsigned long long>(request_id));
  v.set("reason", reason);
  return v;
}

}  // namespace orvane::ipc
