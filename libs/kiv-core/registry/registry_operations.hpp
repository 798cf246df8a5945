#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv-core/error/reason.hpp"
#include "kiv-core/registry/registry_client.hpp"

namespace kiv {

// The four GraphQL documents the package manager sends, byte for byte.
extern const std::string_view kMeDocument;
extern const std::string_view kBeginPublishDocument;
extern const std::string_view kCompletePublishDocument;
extern const std::string_view kAbortPublishDocument;

// An enumeration read from a JSON string: one of the known values, or the text of one that is
// not known (kept, not refused).
template <class Known>
struct OpenEnum {
  std::variant<Known, std::string> value;

  bool is(Known k) const {
    return std::holds_alternative<Known>(value) && std::get<Known>(value) == k;
  }
  friend bool operator==(const OpenEnum&, const OpenEnum&) = default;
};

enum class UploadKindValue : std::uint8_t { single, multipart };
using UploadKind = OpenEnum<UploadKindValue>;

enum class PublishStateValue : std::uint8_t {
  uploading,
  pending,
  listed,
  rejected,
  quarantined,
  aborted
};
using PublishState = OpenEnum<PublishStateValue>;

// The text the registry sent, whichever value it read as.
std::string upload_kind_text(const UploadKind& kind);
std::string publish_state_text(const PublishState& state);
std::expected<UploadKind, orvane::platform::json::JsonError> read_upload_kind(
    const orvane::platform::json::Value& v);
std::expected<PublishState, orvane::platform::json::JsonError> read_publish_state(
    const orvane::platform::json::Value& v);

// Variables.
struct KivBeginPublishInput {
  std::string name;
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> signature;
  std::string manifest;  // the package.json text, sent as a string
};
struct KivUploadedPart {
  std::int64_t part_number = 0;
  std::string etag;
  friend bool operator==(const KivUploadedPart&, const KivUploadedPart&) = default;
};

GraphQlOperation me_operation();
GraphQlOperation begin_publish_operation(const KivBeginPublishInput& input);
// `parts` none for a single upload (sent as null).
GraphQlOperation complete_publish_operation(
    std::string_view id, const std::optional<std::vector<KivUploadedPart>>& parts);
GraphQlOperation abort_publish_operation(std::string_view id);

// Answers.
struct MeKivMeNamespaces {
  std::string prefix;
  bool verified = false;
};
struct MeKivMe {
  std::string id;
  std::optional<std::string> handle;
  std::vector<std::string> scopes;
  bool gate_satisfied = false;
  std::vector<MeKivMeNamespaces> namespaces;
};

struct UploadPlanPart {
  std::int64_t part_number = 0;
  std::string url;
};
struct UploadPlanHeader {
  std::string name;
  std::string value;
};
struct UploadPlan {
  UploadKind kind;
  std::optional<std::string> url;
  std::optional<std::string> upload_id;
  std::optional<std::vector<UploadPlanPart>> parts;
  std::int64_t part_size = 0;
  std::vector<UploadPlanHeader> headers;
};
struct BeginPublishAnswer {
  std::string id;
  UploadPlan upload;
};

struct CompletePublishProgress {
  std::optional<std::string> step;
  std::uint64_t bytes_hashed = 0;
  std::uint64_t total_bytes = 0;
};
struct CompletePublishAnswer {
  std::string id;
  std::string name;
  std::string version;
  PublishState state;
  std::vector<RemoteReason> reasons;
  CompletePublishProgress progress;
};

// Readers of each operation's "data" ({"kiv": {...}}), strict as the registry's schema is:
// a missing required member, a wrong type or a named member given twice fails.
std::expected<MeKivMe, orvane::platform::json::JsonError> read_me_data(
    const orvane::platform::json::Value& v);
std::expected<BeginPublishAnswer, orvane::platform::json::JsonError> read_begin_publish_data(
    const orvane::platform::json::Value& v);
std::expected<CompletePublishAnswer, orvane::platform::json::JsonError> read_complete_publish_data(
    const orvane::platform::json::Value& v);
std::expected<bool, orvane::platform::json::JsonError> read_abort_publish_data(
    const orvane::platform::json::Value& v);

// The Me query through the call sequence.
std::expected<MeKivMe, KivError> registry_me(const RegistryClient& client);

}  // namespace kiv
