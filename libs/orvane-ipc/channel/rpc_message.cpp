/*
 * Builds the JSON-RPC 2.0 text of replies and notifications, each one compact object without a
 * trailing newline. Most reply helpers fill a Response and end in serialize_response;
 * written_result_reply instead splices ready-made JSON in behind the id. Both serialisers check
 * their text for UTF-8 before they assemble anything, so a bad string leads to a fixed error reply
 * or an error value, not to a half-written frame. The functions share no state.
 */
#include "orvane-ipc/channel/rpc_message.hpp"

#include <fmt/format.h>

#include "orvane-ipc/channel/rpc_codes.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

// Gives the standard name of a code, or nullopt for a code outside the standard set, which tells
// jsonrpc_error_message to use the detail alone. For example, -32050 with detail "busy" becomes
// "Server error: busy", while 1006 with the same detail stays "busy".
std::optional<std::string_view> code_name(std::int32_t code) {
  switch (code) {
    case kParseError:
      return "Parse error";
    case kInvalidRequest:
      return "Invalid Request";
    case kMethodNotFound:
      return "Method not found";
    case kInvalidParams:
      return "Invalid params";
    case kInternalError:
      return "Internal error";
    default:
      break;
  }
  // Both ends are included; the five codes named above lie below this range, so the two checks
  // cannot overlap.
  if (code >= -32099 && code <= -32000) return "Server error";
  return std::nullopt;
}

// Our writer cannot fail on its own; what makes a message unwritable is text that is not UTF-8.
bool writable(const json::Value& v, std::string& why) {
  if (v.is_string() && !platform::text::is_valid_utf8(v.as_string())) {
    why = "string is not valid utf-8";
    return false;
  }
  if (v.is_object()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!platform::text::is_valid_utf8(v.key(i))) {
        why = "key is not valid utf-8";
        return false;
      }
    }
  }
  // Recurses into children, so one bad string at any depth rejects the whole value. The first
  // failure stops the walk, and `why` keeps its text.
  for (const auto& item : v.items()) {
    if (!writable(item, why)) return false;
  }
  return true;
}

// The id of the fixed fallback reply, written without any escaping.
std::string fallback_id(const json::Value& id) {
  if (id.is_number()) return json::to_compact(id);
  if (id.is_string()) {
    // Letters, digits and hyphens need no JSON escaping, so such an id can be quoted as it stands.
    // Anything else, including bytes that are not UTF-8, turns the id into null: "req-7" is kept,
    // "req 7" is not.
    for (const char c : id.as_string()) {
      const bool plain =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!plain) return "null";
    }
    return "\"" + id.as_string() + "\"";
  }
  return "null";
}

}  // namespace

std::string jsonrpc_error_message(std::int32_t code, std::string_view detail) {
  if (auto name = code_name(code)) {
    if (detail.empty()) return std::string(*name);
    return fmt::format("{}: {}", *name, detail);
  }
  if (detail.empty()) return "error";
  return std::string(detail);
}

std::string serialize_response(const Response& response) {
  std::string why;
  bool ok = writable(response.id, why);
  if (ok && response.result) ok = writable(*response.result, why);
  if (ok && response.error && !platform::text::is_valid_utf8(response.error->message)) {
    why = "error message is not valid utf-8";
    ok = false;
  }
  // The fallback is put together by hand from fixed text and a restricted id, so it cannot fail
  // for the same reason as the reply it replaces.
  if (!ok) {
    platform::log::warn(kLog, "failed to serialise ipc response", {{"error", why}});
    return R"({"jsonrpc":"2.0","id":)" + fallback_id(response.id) +
           R"(,"error":{"code":-32603,"message":"Internal error"}})";
  }
  std::string out;
  out.reserve(128);
  out += R"({"jsonrpc":"2.0","id":)";
  out += json::to_compact(response.id);
  // The result wins if both members are set. An engaged result that holds JSON null is still
  // written as "result":null.
  if (response.result) {
    out += R"(,"result":)";
    out += json::to_compact(*response.result);
  } else if (response.error) {
    out += R"(,"error":{"code":)";
    out += fmt::format("{}", response.error->code);
    out += R"(,"message":)";
    json::append_quoted(out, response.error->message);
    out += '}';
  }
  out += '}';
  return out;
}

std::expected<std::string, std::string> serialize_notification(const Notification& notification) {
  std::string why;
  // A bad method skips the writable call and leaves `why` empty, which is how the next line tells
  // the two causes apart.
  if (!platform::text::is_valid_utf8(notification.method) || !writable(notification.params, why)) {
    return std::unexpected(why.empty() ? std::string("method is not valid utf-8") : why);
  }
  std::string out;
  out.reserve(128);
  out += R"({"jsonrpc":"2.0","method":)";
  json::append_quoted(out, notification.method);
  out += R"(,"params":)";
  out += json::to_compact(notification.params);
  out += '}';
  return out;
}

Response error_response(json::Value id, std::int32_t code, std::string_view detail) {
  return Response{std::move(id), std::nullopt, RpcError{code, jsonrpc_error_message(code, detail)}};
}

std::string error_reply(json::Value id, std::int32_t code, std::string_view detail) {
  return serialize_response(error_response(std::move(id), code, detail));
}

std::string invalid_request_reply(json::Value id, std::string_view detail) {
  return error_reply(std::move(id), kInvalidRequest, detail);
}

std::string result_reply(json::Value id, json::Value result) {
  return serialize_response(Response{std::move(id), std::move(result), std::nullopt});
}

std::string written_result_reply(const json::Value& id, std::string_view result_json) {
  std::string why;
  // The placeholder result is never sent: serialize_response rejects the same id and answers with
  // the internal-error reply. result_json is copied in unchecked, so the caller must pass valid
  // compact JSON.
  if (!writable(id, why)) return serialize_response(Response{id, json::Value(), std::nullopt});
  std::string out;
  out.reserve(32 + result_json.size());
  out += R"({"jsonrpc":"2.0","id":)";
  out += json::to_compact(id);
  out += R"(,"result":)";
  out += result_json;
  out += '}';
  return out;
}

}  // namespace orvane::ipc
