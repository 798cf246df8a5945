#include "orvane-ipc/channel/frame.hpp"

#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "platform/json/key_order.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

bool absent(const json::Value* v) {
  return v == nullptr || v->is_null();
}

}  // namespace

std::expected<json::Value, std::string> read_channel_json(std::string_view text) {
  auto parsed = json::parse(text, json::ParseOptions{.keep_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error().text());
  return json::in_key_order(std::move(*parsed));
}

FrameOutcome parse_frame(std::string_view text) {
  auto value = read_channel_json(text);
  if (!value) {
    platform::log::debug(kLog, "ipc frame was not json", {{"error", value.error()}});
    return FrameReply{error_reply(nullptr, kParseError, "invalid json")};
  }
  if (!value->is_object()) {
    platform::log::debug(kLog, "ipc frame was not a request object");
    return FrameReply{invalid_request_reply(
        nullptr, value->is_array() ? "batches are not supported" : "frame is not a JSON object")};
  }
  const json::Value* version = value->find("jsonrpc");
  if (version == nullptr || !version->is_string() || version->as_string() != "2.0") {
    platform::log::debug(kLog, "ipc frame is not JSON-RPC 2.0");
    return FrameReply{invalid_request_reply(nullptr, R"(jsonrpc must be the string "2.0")")};
  }

  std::optional<std::string> method;
  json::RecordReader incoming(*value, "struct Incoming");
  incoming.field("method", method);
  if (auto read = incoming.finish(); !read) {
    platform::log::debug(kLog, "ipc frame was not a readable message");
    return FrameReply{invalid_request_reply(nullptr, read.error().text())};
  }

  const json::Value* id = value->find("id");
  if (absent(id)) {
    platform::log::debug(kLog, "ipc notification from client, ignored");
    return FrameIgnore{};
  }
  if (!id->is_number() && !id->is_string()) {
    platform::log::debug(kLog, "ipc request id was not a string, number, or null");
    return FrameReply{invalid_request_reply(nullptr, "id must be a string, a number, or null")};
  }
  if (!method) return FrameReply{invalid_request_reply(*id, "missing method")};

  const json::Value* params = value->find("params");
  if (!absent(params) && !params->is_array() && !params->is_object()) {
    platform::log::debug(kLog, "ipc request params were not structured");
    return FrameReply{error_reply(*id, kInvalidParams, "params must be an array or an object")};
  }
  FrameRequest request{std::move(*method), *id, std::nullopt};
  if (!absent(params)) request.params = *params;
  return request;
}

}  // namespace orvane::ipc
