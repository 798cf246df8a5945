#pragma once

#include <optional>
#include <string>

namespace orvane::api {

// The error of every store API call.
struct ApiError {
  enum class Kind {
    unauthorized,  // the session is not accepted
    forbidden,     // reason: why the account may not
    unreachable,   // message: the request or the service failed
    graphql,       // message, reason: the API refused the operation
    other,         // message: anything else
  };
  Kind kind;
  std::string message;  // the reason for `forbidden`
  std::optional<std::string> reason;

  static ApiError unauthorized() { return {Kind::unauthorized, {}, {}}; }
  static ApiError forbidden(std::string reason) { return {Kind::forbidden, std::move(reason), {}}; }
  static ApiError unreachable(std::string message) { return {Kind::unreachable, std::move(message), {}}; }
  static ApiError graphql(std::string message, std::optional<std::string> reason) {
    return {Kind::graphql, std::move(message), std::move(reason)};
  }
  static ApiError other(std::string message) { return {Kind::other, std::move(message), {}}; }
};

// The text the user sees.
std::string describe_api_error(const ApiError& e);

}  // namespace orvane::api
