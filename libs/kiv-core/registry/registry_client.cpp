/*
 * Carries one GraphQL operation to the registry and turns the reply into data or a KivError.
 * send_operation asks the credential for a header, posts the body and may post once more with a
 * refreshed header; the final reply then goes to decode_graphql_envelope, together with whether a
 * header was sent, since that decides the wording of a sign-in error. Transport failures end the
 * call at the POST, while HTTP statuses and GraphQL errors are judged only in the decoding step.
 * Nothing is kept here between calls: the client and its credential hold what lasts.
 */
#include "kiv-core/registry/registry_client.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "kiv-core/error/account_check.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/json/record_fields.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"

namespace kiv {

namespace http = orvane::platform::http;
namespace json = orvane::platform::json;

namespace {

constexpr std::string_view kNotRegistered =
    "this Orvane account is not registered with Pellix yet: sign in to Pellix once, then try "
    "again";
constexpr std::string_view kNotSignedIn =
    "not signed in to the registry: run `kiv login` or set KIV_API_KEY";
constexpr std::string_view kCredentialRejected = "the registry rejected the credential (401)";

// The registry may take its time to answer a large publish; only a connection that never
// comes up, or a reply that stops for good, ends a call.
http::HttpClient registry_http_client() {
  http::HttpClient::Options o;
  o.user_agent = kiv_user_agent();
  o.timeouts.connect = std::chrono::seconds(30);
  o.timeouts.head = std::chrono::minutes(10);
  o.timeouts.idle = std::chrono::minutes(10);
  auto c = http::HttpClient::create(std::move(o));
  if (!c) throw std::runtime_error("building the HTTP client: " + c.error().message);
  return std::move(*c);
}

// Reads one element of "errors". The message is required; extensions may be absent or null, which
// mean the same, but any other non-object fails the element and with it the whole reply.
std::expected<GraphQlError, json::JsonError> read_graphql_error(const json::Value& v) {
  GraphQlError e;
  auto r = read_record(v, "struct GraphQlError",
                       {{"message", true,
                         [&](const json::Value& m) -> JsonStatus {
                           auto s = json::read_string(m);
                           if (!s) return std::unexpected(s.error());
                           e.message = std::move(*s);
                           return {};
                         }},
                        {"extensions", false, [&](const json::Value& x) -> JsonStatus {
                           if (x.is_null()) return {};
                           if (!x.is_object())
                             return std::unexpected(json::invalid_type(x, "a map"));
                           e.extensions = fold_duplicates(x);
                           return {};
                         }}});
  if (!r) return std::unexpected(r.error());
  return e;
}

}  // namespace

std::expected<RemoteReason, json::JsonError> read_remote_reason(const json::Value& v) {
  RemoteReason out;
  // In the array form the elements are matched by position, so the calls below must stay in the
  // order code, path, message. Their problems surface in finish(), which is why no call is checked
  // by itself.
  json::RecordReader r(v, "struct RemoteReason", 3, json::RecordReader::Positional::exact);
  r.required("code", out.code);
  r.field("path", out.path);
  r.required("message", out.message);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

// Trailing slashes are cut because graphql_url() appends "/graphql" with its own slash. Copies of
// the returned client share one HTTP client and one credential.
RegistryClient new_registry_client(std::string_view base_url,
                                   std::shared_ptr<RegistryCredential> credential) {
  return RegistryClient{std::string(without_trailing_slashes(base_url)),
                        std::make_shared<const http::HttpClient>(registry_http_client()),
                        std::move(credential)};
}

std::string bearer_header(std::string_view token) {
  return fmt::format("Bearer {}", token);
}

std::string graphql_body(const GraphQlOperation& operation) {
  json::Value body = json::Value::object();
  body.set("variables", operation.variables);
  body.set("query", operation.document);
  body.set("operationName", operation.name);
  return json::to_compact(body);
}

// Any reply that arrives counts as success here, whatever its status; only a request that got no
// reply gives an error.
std::expected<GraphQlReply, KivError> post_graphql(
    const RegistryClient& client, std::string_view url, std::string_view body,
    const std::optional<std::string>& authorization) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.push_back({"Content-Type", "application/json", false});
  if (authorization) request.headers.push_back({"Authorization", *authorization, true});
  request.body = std::string(body);
  auto response = client.http->send(request);
  if (!response) return std::unexpected(network_error(url, response.error()));
  GraphQlReply reply;
  reply.status = static_cast<std::uint16_t>(response->status);
  // The body is examined too, because a GraphQL server can refuse a credential with a status other
  // than 401. This has to happen before the body is moved into the reply below.
  reply.unauthenticated = response->status == 401 || is_unauthenticated_response(response->body);
  reply.body = std::move(response->body);
  return reply;
}

// All or nothing: one unreadable element drops the whole list rather than giving a partial one. An
// empty array gives an empty list, not none.
std::optional<std::vector<RemoteReason>> publish_json_value(const json::Value* reasons) {
  if (reasons == nullptr || !reasons->is_array()) return std::nullopt;
  std::vector<RemoteReason> out;
  for (const auto& item : reasons->items()) {
    auto r = read_remote_reason(item);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<bool, KivError> decode_graphql_envelope(const GraphQlReply& reply,
                                                      bool authorization_sent, std::string_view url,
                                                      const DataReader& read_data) {
  // Comes before the credential check, so a reply that meets both tests tells the user to register
  // the account rather than blaming the credential.
  if (is_account_not_registered(reply.status, reply.body)) {
    return std::unexpected(KivError(KivError::Auth{std::string(kNotRegistered)}));
  }
  // With a header sent, the credential itself was refused; without one, the user is told to sign
  // in.
  if (reply.unauthenticated) {
    return std::unexpected(KivError(
        KivError::Auth{std::string(authorization_sent ? kCredentialRejected : kNotSignedIn)}));
  }
  // Shared by a body that is not valid JSON and one with the wrong shape; both keep the status and
  // a summary of the body for the message.
  const auto undecodable = [&] {
    return KivError(KivError::Http{std::string(url), reply.status, summarize_body(reply.body)});
  };
  auto doc = parse_document(reply.body, json::kDefaultMaxValues);
  if (!doc) return std::unexpected(undecodable());
  bool has_data = false;
  std::vector<GraphQlError> errors;
  auto read = read_record(*doc, "struct GraphQlResponse",
                          {{"data", false,
                            [&](const json::Value& d) -> JsonStatus {
                              // A null "data" counts as absent, so `has_data` stays false and
                              // read_data is not called.
                              if (d.is_null()) return {};
                              has_data = true;
                              // Runs while the envelope is still being read, so a refusal by
                              // read_data makes the whole reply undecodable, whatever "errors"
                              // holds.
                              return read_data(d);
                            }},
                           {"errors", false, [&](const json::Value& list) -> JsonStatus {
                              auto r = json::read_list_of<GraphQlError>(list, read_graphql_error);
                              if (!r) return std::unexpected(r.error());
                              errors = std::move(*r);
                              return {};
                            }}});
  if (!read) return std::unexpected(undecodable());
  // Errors win over data: even if read_data has already accepted a value, the caller gets the
  // rejection and drops that value. Only the first error is reported.
  if (!errors.empty()) {
    const GraphQlError& first = errors.front();
    KivError::Rejected rejected;
    rejected.message = first.message;
    // An error without a code gives an empty string, and missing or unreadable reasons give an
    // empty list, so the message still reaches the user.
    rejected.code = graphql_error_code(first).value_or("");
    if (first.extensions) {
      rejected.reasons = publish_json_value(first.extensions->find("reasons"))
                             .value_or(std::vector<RemoteReason>{});
    }
    return std::unexpected(KivError(std::move(rejected)));
  }
  // False is not an error at this point; decode_graphql_reply turns it into the "no data" one
  // through publish_response_data.
  return has_data;
}

// Sends at most two POSTs. A second unauthenticated reply is returned as it is and becomes an
// error when it is decoded.
std::expected<FinalReply, KivError> send_operation(const RegistryClient& client,
                                                   const GraphQlOperation& operation) {
  std::optional<std::string> header;
  if (client.credential) {
    // Two different outcomes: an error ends the call before anything is sent, while an empty
    // optional means that the request goes out without an Authorization header.
    auto h = client.credential->authorization();
    if (!h) return std::unexpected(std::move(h.error()));
    header = std::move(*h);
  }
  const std::string url = client.graphql_url();
  // Built once, so that a repeated POST carries exactly the same operation and variables.
  const std::string body = graphql_body(operation);
  auto reply = post_graphql(client, url, body, header);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->unauthenticated && client.credential) {
    auto fresh = client.credential->refresh_authorization();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // An empty optional means there is no new header to try, as with StaticCredential; the first
    // reply then stands.
    if (*fresh) {
      header = std::move(*fresh);
      reply = post_graphql(client, url, body, header);
      if (!reply) return std::unexpected(std::move(reply.error()));
    }
  }
  // The flag describes the last POST: if the first went without a header and the refresh supplied
  // one, it is true.
  return FinalReply{std::move(*reply), header.has_value()};
}

}  // namespace kiv
