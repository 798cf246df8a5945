#include "orvane-ipc/channel/params.hpp"

#include "platform/json/record_reader.hpp"

namespace orvane::ipc {

namespace json = platform::json;
using Positional = json::RecordReader::Positional;

namespace {

template <class T>
void nullable_field(json::RecordReader& reader, std::string_view key, std::optional<T>& out,
                    std::expected<T, json::JsonError> (*read)(const json::Value&)) {
  reader.custom(key, [&out, read](const json::Value& v) -> std::expected<void, json::JsonError> {
    if (v.is_null()) return {};
    auto r = read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  });
}

}  // namespace

std::expected<HelloParams, ParamsError> read_hello_params(const json::Value& v) {
  HelloParams out;
  json::RecordReader r(v, "struct HelloParams", 1, Positional::trailing_defaults);
  r.field("protocol", out.protocol);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<GetTokenParams, ParamsError> read_get_token_params(const json::Value& v) {
  GetTokenParams out;
  std::optional<bool> rejected;
  json::RecordReader r(v, "struct GetTokenParams", 1, Positional::trailing_defaults);
  nullable_field(r, "rejected", rejected, json::read_bool);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  out.rejected = rejected.value_or(false);
  return out;
}

std::expected<ClientInfo, ParamsError> read_client_info(const json::Value& v) {
  ClientInfo out;
  json::RecordReader r(v, "struct ClientInfo", 2, Positional::trailing_defaults);
  r.field("name", out.name);
  r.field("version", out.version);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<ProjectInfo, ParamsError> read_project_info(const json::Value& v) {
  ProjectInfo out;
  json::RecordReader r(v, "struct ProjectInfo", 2, Positional::trailing_defaults);
  r.field("path", out.path);
  r.field("name", out.name);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<RequestAccessParams, ParamsError> read_request_access_params(const json::Value& v) {
  RequestAccessParams out;
  json::RecordReader r(v, "struct RequestAccessParams", 3, Positional::trailing_defaults);
  r.field("purpose", out.purpose);
  nullable_field(r, "client", out.client, read_client_info);
  nullable_field(r, "project", out.project, read_project_info);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<ChatTarget, ParamsError> read_chat_target(const json::Value& v) {
  ChatTarget out;
  json::RecordReader r(v, "struct ChatTarget", 2, Positional::trailing_defaults);
  r.field("conversationId", out.conversation_id);
  r.field("userId", out.user_id);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

json::Value write_chat_target(const ChatTarget& target) {
  json::Value out = json::Value::object();
  if (target.conversation_id) out.set("conversationId", *target.conversation_id);
  if (target.user_id) out.set("userId", *target.user_id);
  return out;
}

}  // namespace orvane::ipc
