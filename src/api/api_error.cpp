/*
 * Turns an ApiError into one line of text, adding a lead-in for some kinds and passing the message
 * through for others.
 */
#include "api/api_error.hpp"

#include <fmt/format.h>

namespace orvane::api {

std::string describe_api_error(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::unauthorized: return "The session is no longer valid";
    case ApiError::Kind::forbidden: return fmt::format("This account is not allowed to use the API ({})", e.message);
    case ApiError::Kind::unreachable: return fmt::format("Could not reach the launcher API: {}", e.message);
    case ApiError::Kind::graphql:
    case ApiError::Kind::other: return e.message;
  }
  // Reached only if kind holds none of the listed values.
  return e.message;
}

}  // namespace orvane::api
