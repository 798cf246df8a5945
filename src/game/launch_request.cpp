/*
 * Turns a JSON value into a launch request. The field calls report nothing themselves; an error
 * comes out of finish, which must therefore be checked before the request is used.
 */
#include "game/launch_request.hpp"

#include "platform/json/record_reader.hpp"

namespace orvane::game {

std::expected<LaunchRequest, platform::json::JsonError> launch_request_from_json(
    const platform::json::Value& v) {
  LaunchRequest req;
  platform::json::RecordReader r(v, "struct LaunchRequest", 2,
                                 platform::json::RecordReader::Positional::trailing_defaults);
  r.field("profile_id", req.profile_id);
  r.field("extra_args", req.extra_args);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return req;
}

}  // namespace orvane::game
