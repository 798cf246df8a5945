#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::ipc {

// The params of the channel's methods. Each reads from an object (members by name) or an array
// (members by position); every member is optional and null counts as absent. A longer array or
// a member of the wrong kind makes the params unreadable.
struct HelloParams {
  std::optional<std::string> protocol;
};
struct GetTokenParams {
  bool rejected = false;
};
struct ClientInfo {
  std::optional<std::string> name;
  std::optional<std::string> version;
};
struct ProjectInfo {
  std::optional<std::string> path;
  std::optional<std::string> name;
};
struct RequestAccessParams {
  std::optional<std::string> purpose;
  std::optional<ClientInfo> client;
  std::optional<ProjectInfo> project;
};
// A conversation or a user; exactly one is expected to be set (validate_chat_target).
struct ChatTarget {
  std::optional<std::string> conversation_id;
  std::optional<std::string> user_id;
};

using ParamsError = platform::json::JsonError;

std::expected<HelloParams, ParamsError> read_hello_params(const platform::json::Value& v);
std::expected<GetTokenParams, ParamsError> read_get_token_params(const platform::json::Value& v);
std::expected<RequestAccessParams, ParamsError> read_request_access_params(
    const platform::json::Value& v);
std::expected<ClientInfo, ParamsError> read_client_info(const platform::json::Value& v);
std::expected<ProjectInfo, ParamsError> read_project_info(const platform::json::Value& v);
std::expected<ChatTarget, ParamsError> read_chat_target(const platform::json::Value& v);

// {"conversationId":..,"userId":..} with only the members that are present.
platform::json::Value write_chat_target(const ChatTarget& target);

}  // namespace orvane::ipc
