/*
 * Fetches a game's branches from the store and turns the JSON answer into typed records. The
 * listing call sends the request through the shared store helper and hands it a callback, which
 * reads the body with the record reader below and fills a local vector. Failures come back as
 * text, while a signed-out state is an empty list and not an error.
 */
#include "apps/branch_listing.hpp"

#include "apps/store_listing.hpp"
#include "platform/json/record_reader.hpp"

namespace orvane::apps {

namespace json = platform::json;

json::Value ClientBranch::to_json() const {
  json::Value v = json::Value::object();
  v.set("branch", branch);
  v.set("build_version", build_version);
  v.set("description", description ? json::Value(*description) : json::Value(nullptr));
  v.set("access", access);
  return v;
}

// The single reads return nothing that is checked here; a missing or mistyped field surfaces at
// finish(), so the record must not be used before that.
std::expected<ClientBranch, json::JsonError> client_branch_from_json(const json::Value& v) {
  ClientBranch b;
  json::RecordReader r(v, "struct ClientBranch");
  r.required("branch", b.branch);
  r.required("build_version", b.build_version);
  r.field("description", b.description);
  r.required("access", b.access);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return b;
}

std::expected<std::vector<ClientBranch>, std::string> list_branches(AppState& state,
                                                                    std::string_view game_id) {
  std::vector<ClientBranch> branches;
  // The id is encoded before it joins the path, so an id such as "a/b" becomes "a%2Fb" and stays
  // one path segment.
  auto got = get_store_listing(
      state, "/v1/client/branches/" + form_urlencode(game_id), "GET /v1/client/branches",
      [&branches](const json::Value& body) -> std::expected<void, json::JsonError> {
        auto read = json::read_list_of(body, client_branch_from_json);
        if (!read) return std::unexpected(std::move(read.error()));
        // Assigned only after the whole list has been read, so one bad record fails the listing
        // instead of giving a partial one.
        branches = std::move(*read);
        return {};
      });
  if (!got) return std::unexpected(std::move(got.error()));
  // A false answer means there is no session to list for; clearing drops anything the callback may
  // already have stored.
  if (!*got) branches.clear();
  return branches;
}

}  // namespace orvane::apps
