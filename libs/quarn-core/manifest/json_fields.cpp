/*
 * Converts between parsed JSON values and the launch configuration, multihashes and platforms.
 * Text goes through parse_document first, which keeps repeated keys; each reader then applies its
 * own rule to them, so the record readers call refuse_repeated_members before they touch a field.
 * Small readers are passed as functions to the record and list readers, and errors travel up
 * unchanged. The two writers at the end build the same shapes that the readers take.
 */
#include "quarn-core/manifest/json_fields.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"

namespace quarn::json_fields {

namespace json = orvane::platform::json;

std::expected<Value, JsonError> parse_document(std::string_view text, std::size_t max_values) {
  return json::parse(text, {.keep_duplicate_keys = true, .max_values = max_values});
}

// A value that is not an object passes, which leaves the type error to the reader that follows.
// The error is placed at the later value: {"id":"a","id":"b"} is reported at "b". The set holds
// views of the keys, so v has to outlive it.
std::expected<void, JsonError> refuse_repeated_members(const Value& v) {
  if (!v.is_object()) return {};
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!seen.insert(v.key(i)).second) {
      return std::unexpected(json::error_at(v[i], fmt::format("duplicate field `{}`", v.key(i))));
    }
  }
  return {};
}

// Values that a later key replaces are still checked: {"A":1,"A":"x"} fails on the 1, although "x"
// would have won.
std::expected<std::map<std::string, std::string>, JsonError> read_free_string_map(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) return std::unexpected(json::invalid_type(v[i], "a string"));
    // A plain insert would keep the first of a repeated key instead of the last.
    out.insert_or_assign(v.key(i), v[i].as_string());
  }
  return out;
}

std::expected<std::map<std::string, Multihash>, JsonError> read_free_multihash_map(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, Multihash> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto h = read_multihash(v[i]);
    if (!h) return std::unexpected(std::move(h.error()));
    out.insert_or_assign(v.key(i), *h);
  }
  return out;
}

std::expected<Multihash, JsonError> read_multihash(const Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a multihash string"));
  auto h = Multihash::from_text(v.as_string());
  if (!h) return std::unexpected(json::error_at(v, h.error().message()));
  return *h;
}

// Only a null gives none; a string that is not a multihash is still an error.
std::expected<std::optional<Multihash>, JsonError> read_optional_multihash(const Value& v) {
  if (v.is_null()) return std::optional<Multihash>();
  auto h = read_multihash(v);
  if (!h) return std::unexpected(std::move(h.error()));
  return std::optional(*h);
}

std::expected<Platform, JsonError> read_platform(const Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "enum Platform"));
  if (auto p = platform_from_name(v.as_string())) return *p;
  // This list is written out apart from platform_from_name, so a new platform has to be added in
  // both places.
  return std::unexpected(json::unknown_variant(v, v.as_string(), {"windows", "linux", "mac"}));
}

std::expected<std::optional<Platform>, JsonError> read_optional_platform(const Value& v) {
  if (v.is_null()) return std::optional<Platform>();
  auto p = read_platform(v);
  if (!p) return std::unexpected(std::move(p.error()));
  return std::optional(*p);
}

std::expected<std::vector<Platform>, JsonError> read_platform_list(const Value& v) {
  return json::read_list_of<Platform>(v, read_platform);
}

// The reader fills p through references and its calls are not checked one by one. finish() is
// where a failure comes out, so p must not be used before it has succeeded.
std::expected<LaunchProfile, JsonError> read_launch_profile(const Value& v) {
  if (auto unique = refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  LaunchProfile p;
  json::RecordReader r(v, "struct LaunchProfile");
  r.required("id", p.id);
  r.required("name", p.name);
  r.required("platform", p.platform, read_platform);
  r.field("executable", p.executable);
  r.field("args", p.args);
  r.field("env", p.env, read_free_string_map);
  r.field("working_dir", p.working_dir);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return p;
}

std::expected<GameConfig, JsonError> read_game_config(const Value& v) {
  if (auto unique = refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  GameConfig c;
  json::RecordReader r(v, "struct GameConfig");
  // The unary plus turns the lambda into a plain function pointer, the same kind of argument that
  // read_platform and read_free_string_map are in the calls above.
  r.field(
      "launch", c.launch,
      +[](const Value& x) { return json::read_list_of<LaunchProfile>(x, read_launch_profile); });
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return c;
}

Value launch_profile_to_json(const LaunchProfile& p) {
  Value out = Value::object();
  out.set("id", p.id);
  out.set("name", p.name);
  out.set("platform", platform_name(p.platform));
  if (p.executable) out.set("executable", *p.executable);
  if (!p.args.empty()) {
    // set returns a reference to the stored member, so the elements are pushed into out itself.
    // The reference is done with before the next set on out.
    Value& args = out.set("args", Value::array());
    for (const auto& a : p.args) args.push(a);
  }
  if (!p.env.empty()) {
    Value& env = out.set("env", Value::object());
    for (const auto& [k, val] : p.env) env.set(k, val);
  }
  if (p.working_dir) out.set("working_dir", *p.working_dir);
  return out;
}

// Unlike a profile's empty lists, launch is written even when it has no entries, as {"launch":[]}.
Value game_config_to_json(const GameConfig& c) {
  Value out = Value::object();
  Value& launch = out.set("launch", Value::array());
  for (const auto& p : c.launch) launch.push(launch_profile_to_json(p));
  return out;
}

}  // namespace quarn::json_fields
