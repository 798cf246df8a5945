/*
 * Writes a launch outcome as a JSON object with a fixed set of keys, whether or not the optional
 * fields are filled.
 */
#include "game/dry_run_launch.hpp"

namespace orvane::game {

namespace json = platform::json;

namespace {

// An absent text becomes null, while an empty one stays an empty string.
json::Value text_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

}  // namespace

json::Value DryRunLaunch::to_json() const {
  json::Value out = json::Value::object();
  out.set("spawned", spawned);
  out.set("executable", text_or_null(executable));
  json::Value a = json::Value::array();
  for (const auto& x : args) a.push(x);
  out.set("args", std::move(a));
  json::Value e = json::Value::object();
  // The map iterates sorted by name, so variables are added in that order.
  for (const auto& [k, v] : env) e.set(k, v);
  out.set("env", std::move(e));
  out.set("working_dir", text_or_null(working_dir));
  out.set("profile_id", text_or_null(profile_id));
  out.set("note", text_or_null(note));
  return out;
}

}  // namespace orvane::game
