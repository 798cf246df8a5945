#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/context.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// The package registry's GraphQL endpoint as one command sees it: the base URL (no trailing
// "/"), one HTTP client that follows no redirects (so the Authorization value never reaches
// another origin), and the credential whose header every call asks for again.
struct RegistryClient {
  std::string base_url;
  std::shared_ptr<const orvane::platform::http::HttpClient> http;
  std::shared_ptr<RegistryCredential> credential;

  std::string graphql_url() const { return base_url + "/graphql"; }
};

// A client is not expected to fail to build; one that does is a fault of the installation and
// throws std::runtime_error "building the HTTP client".
RegistryClient new_registry_client(std::string_view base_url,
                                   std::shared_ptr<RegistryCredential> credential);

// "Bearer {token}".
std::string bearer_header(std::string_view token);

// A header value fixed when made, which never refreshes: the credential of the publish
// commands, so a refused key is never retried.
class StaticCredential : public RegistryCredential {
 public:
  explicit StaticCredential(std::optional<std::string> header) : header_(std::move(header)) {}
  std::expected<std::optional<std::string>, KivError> authorization() override { return header_; }
  std::expected<std::optional<std::string>, KivError> refresh_authorization() override {
    return std::nullopt;
  }

 private:
  std::optional<std::string> header_;
};

// The raw reply of one POST.
struct GraphQlReply {
  std::uint16_t status = 0;
  // 401, or an error of the body whose extensions.code is "unauthenticated" in any case.
  bool unauthenticated = false;
  std::string body;
};

// One named GraphQL document with its variables (null for none).
struct GraphQlOperation {
  std::string_view name;
  std::string_view document;
  orvane::platform::json::Value variables;
};

// {"variables":…,"query":…,"operationName":…}, in that order.
std::string graphql_body(const GraphQlOperation& operation);

std::expected<GraphQlReply, KivError> post_graphql(const RegistryClient& client,
                                                   std::string_view url, std::string_view body,
                                                   const std::optional<std::string>& authorization);

using DataReader = std::function<std::expected<void, orvane::platform::json::JsonError>(
    const orvane::platform::json::Value&)>;

// The reply mapping without its last step: the account check, the credential check, the
// envelope (its "data", when not null, handed to `read_data`), then the first GraphQL error.
// Gives whether data was present.
std::expected<bool, KivError> decode_graphql_envelope(const GraphQlReply& reply,
                                                      bool authorization_sent, std::string_view url,
                                                      const DataReader& read_data);

// The data, or Http {url, status, "no data in the GraphQL response"} when there was none.
template <class T>
std::expected<T, KivError> publish_response_data(std::optional<T> data, std::string_view url,
                                                 std::uint16_t status) {
  if (!data) {
    return std::unexpected(
        KivError(KivError::Http{std::string(url), status, "no data in the GraphQL response"}));
  }
  return std::move(*data);
}

template <class T>
using RecordRead =
    std::expected<T, orvane::platform::json::JsonError> (*)(const orvane::platform::json::Value&);

// Maps one final reply to the operation's data or to the error the user sees.
template <class T>
std::expected<T, KivError> decode_graphql_reply(const GraphQlReply& reply, bool authorization_sent,
                                                std::string_view url, RecordRead<T> read) {
  std::optional<T> data;
  auto ok = decode_graphql_envelope(reply, authorization_sent, url,
                                    [&](const orvane::platform::json::Value& v)
                                        -> std::expected<void, orvane::platform::json::JsonError> {
                                      auto r = read(v);
                                      if (!r) return std::unexpected(std::move(r.error()));
                                      data = std::move(*r);
                                      return {};
                                    });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return publish_response_data(std::move(data), url, reply.status);
}

// The reply that ends one operation's call: the credential's header, the POST, and one more
// POST when the registry said unauthenticated and the credential gave a new header.
struct FinalReply {
  GraphQlReply reply;
  bool authorization_sent = false;
};
std::expected<FinalReply, KivError> send_operation(const RegistryClient& client,
                                                   const GraphQlOperation& operation);

template <class T>
std::expected<T, KivError> call_registry(const RegistryClient& client,
                                         const GraphQlOperation& operation, RecordRead<T> read) {
  auto final_reply = send_operation(client, operation);
  if (!final_reply) return std::unexpected(std::move(final_reply.error()));
  return decode_graphql_reply<T>(final_reply->reply, final_reply->authorization_sent,
                                 client.graphql_url(), read);
}

// One finding of the registry, {code, path, message} or [code, path, message], as both a
// GraphQL error's extensions and CompletePublish's answer carry them.
std::expected<RemoteReason, orvane::platform::json::JsonError> read_remote_reason(
    const orvane::platform::json::Value& v);

// The "reasons" of a GraphQL error's extensions: none when absent, not an array, or holding an
// element that read_remote_reason refuses.
std::optional<std::vector<RemoteReason>> publish_json_value(
    const orvane::platform::json::Value* reasons);

}  // namespace kiv
