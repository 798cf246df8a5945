/*
 * Converts the session between its in-memory form and the JSON that is stored, and derives the
 * reduced view meant for the interface. Reading goes through record readers that report errors at
 * finish(); writing builds the object by hand, so both sides must agree on the field names. The
 * signed-in test also lives here.
 */
#include "auth/session.hpp"

#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::auth {

namespace json = platform::json;

namespace {

// All three fields are required, so a child without its expiry or mint time is an error and not a
// child with zeros.
std::expected<ChildToken, json::JsonError> child_from_json(const json::Value& v) {
  ChildToken c;
  json::RecordReader r(v, "struct ChildToken");
  r.required("token", c.token);
  r.required("expires_at", c.expires_at);
  r.required("minted_at", c.minted_at);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return c;
}

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

}  // namespace

json::Value SessionView::to_json() const {
  json::Value v = json::Value::object();
  v.set("authenticated", authenticated);
  v.set("user_handle", optional_text(user_handle));
  return v;
}

std::expected<Session, json::JsonError> session_from_json(const json::Value& v) {
  Session s;
  json::RecordReader r(v, "struct Session");
  r.field("schema", s.schema);
  r.field("token", s.token);
  r.field("expires_at", s.expires_at);
  r.field("user_handle", s.user_handle);
  // The unary plus turns the lambda into a plain function pointer.
  r.field("children", s.children, +[](const json::Value& m) { return json::read_map_of(m, child_from_json); });
  r.field("registered", s.registered);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return s;
}

std::string session_to_json_text(const Session& s) {
  // A field renamed or added here needs the same change in session_from_json, or it will not
  // survive a save and load.
  json::Value v = json::Value::object();
  v.set("schema", s.schema);
  v.set("token", optional_text(s.token));
  v.set("expires_at", s.expires_at ? json::Value(static_cast<long long>(*s.expires_at)) : json::Value(nullptr));
  v.set("user_handle", optional_text(s.user_handle));
  json::Value children = json::Value::object();
  for (const auto& [key, c] : s.children) {
    json::Value child = json::Value::object();
    child.set("token", c.token);
    child.set("expires_at", static_cast<long long>(c.expires_at));
    child.set("minted_at", static_cast<long long>(c.minted_at));
    children.set(key, std::move(child));
  }
  v.set("children", std::move(children));
  v.set("registered", s.registered);
  return json::to_compact(v);
}

// An empty token counts as none. is_signed_in applies the same test, and the two must stay in
// step.
std::optional<std::string> session_token(const Session& s) {
  if (s.token && !s.token->empty()) return s.token;
  return std::nullopt;
}

bool is_signed_in(const Session& s) { return s.token && !s.token->empty(); }

// The handle can be present while authenticated is false, for instance after
// discard_retired_session, which clears the token but keeps the handle.
SessionView session_view(const Session& s) { return {is_signed_in(s), s.user_handle}; }

}  // namespace orvane::auth
