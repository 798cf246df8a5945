/*
 * Builds the requests for the registry's GraphQL operations and turns their JSON answers into
 * typed structs. Each operation pairs a fixed document with a variables value, and its reader
 * walks the same shape back through nested record readers, so a document, its variables and its
 * reader have to change together. Answers pass through one shared unwrapping step that strips the
 * outer "kiv" object before the record reader runs. The first error ends a read and is handed up
 * unchanged, so callers get a whole struct or an error. Nothing here keeps state between calls.
 */
#include "kiv-core/registry/registry_operations.hpp"

#include "kiv-core/json/record_fields.hpp"
#include "platform/json/record_reader.hpp"

namespace kiv {

namespace json = orvane::platform::json;

// The fields selected here are the ones read_me looks up. Apart from handle, each is required
// there, so dropping one from the query makes every answer fail to read.
const std::string_view kMeDocument = R"(query Me {
  kiv {
    me {
      id
      handle
      scopes
      gateSatisfied
      namespaces {
        prefix
        verified
      }
    }
  }
}
)";

// The url, uploadId and parts fields are selected for both kinds of upload; read_plan accepts null
// for those that do not apply.
const std::string_view kBeginPublishDocument =
    R"(mutation BeginPublish($input: KivBeginPublishInput!) {
  kiv {
    beginPublish(input: $input) {
      id
      upload {
        kind
        url
        uploadId
        parts {
          partNumber
          url
        }
        partSize
        headers {
          name
          value
        }
      }
    }
  }
}
)";

// $parts has no outer "!", which is what lets complete_publish_operation send null for it, while
// the elements of a given list may not be null.
const std::string_view kCompletePublishDocument =
    R"(mutation CompletePublish($id: ID!, $parts: [KivUploadedPart!]) {
  kiv {
    completePublish(id: $id, parts: $parts) {
      id
      name
      version
      state
      reasons {
        code
        path
        message
      }
      progress {
        step
        bytesHashed
        totalBytes
      }
    }
  }
}
)";

// abortPublish has no selection set because it answers with a bare boolean, which
// read_abort_publish_data reads directly.
const std::string_view kAbortPublishDocument = R"(mutation AbortPublish($id: ID!) {
  kiv {
    abortPublish(id: $id)
  }
}
)";

namespace {

// Binds a required key to a variable. The returned field holds a reference to `out`, so it must be
// used while `out` is alive; the callers here pass it straight to read_record as a temporary.
template <class T, class Read>
RecordField member(std::string_view key, T& out, Read read) {
  return {key, true, [&out, read](const json::Value& v) -> JsonStatus {
            auto r = read(v);
            if (!r) return std::unexpected(std::move(r.error()));
            // Assigned only after a successful read, so a failed one leaves `out` as it was.
            out = std::move(*r);
            return {};
          }};
}

// Absent and null both give none.
template <class T, class Read>
RecordField optional_member(std::string_view key, std::optional<T>& out, Read read) {
  return {key, false, [&out, read](const json::Value& v) -> JsonStatus {
            // Succeeds without touching `out`, which gives none because the callers pass members
            // of a freshly made struct.
            if (v.is_null()) return {};
            auto r = read(v);
            if (!r) return std::unexpected(std::move(r.error()));
            out = std::move(*r);
            return {};
          }};
}

// {"kiv": {"<field>": record}}
template <class T, class Read>
std::expected<T, json::JsonError> under_kiv(const json::Value& data, std::string_view record,
                                            std::string_view field, Read read) {
  // Value-initialized so that a plain bool starts as false rather than indeterminate.
  T out{};
  auto inner = [&](const json::Value& kiv) -> std::expected<void, json::JsonError> {
    return read_record(kiv, record, {member(field, out, read)});
  };
  // Two nested reads: the outer one finds "kiv", the inner one finds `field` inside it and fills
  // `out`. For {"kiv": {"abortPublish": true}} the outer read passes {"abortPublish": true} to
  // `inner`, which stores true. Both keys are required, so a null or absent level is an error and
  // not an empty result.
  auto r = read_record(data, "struct ResponseData",
                       {{"kiv", true, [&](const json::Value& k) { return inner(k); }}});
  if (!r) return std::unexpected(r.error());
  return out;
}

// The position of the matching name becomes the enumerator, so `names` must list the texts in the
// order Known declares them. "listed" sits at index 2 of kPublishStates and so reads as
// PublishStateValue::listed. Matching is exact, including case.
template <class Known, std::size_t N>
std::expected<OpenEnum<Known>, json::JsonError> read_open_enum(const json::Value& v,
                                                               std::string_view expected,
                                                               const std::string_view (&names)[N]) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, expected));
  for (std::size_t i = 0; i < N; ++i) {
    if (v.as_string() == names[i]) return OpenEnum<Known>{static_cast<Known>(i)};
  }
  // A text that matches no name is a success that carries the text itself, so a state added by the
  // registry later does not break reading. Only a value that is not a string fails.
  return OpenEnum<Known>{v.as_string()};
}

// The inverse of read_open_enum: a known value indexes back into the same table, and an unknown
// one returns its stored text, so reading and then writing gives the same string.
template <class Known, std::size_t N>
std::string open_enum_text(const OpenEnum<Known>& e, const std::string_view (&names)[N]) {
  if (const auto* k = std::get_if<Known>(&e.value))
    return std::string(names[static_cast<std::size_t>(*k)]);
  return std::get<std::string>(e.value);
}

// Must stay in step with UploadKindValue, in order and in length: an enumerator without a name
// here would make open_enum_text index past the end.
constexpr std::string_view kUploadKinds[] = {"single", "multipart"};
// Same pairing with PublishStateValue. Inserting a state in the middle of only one of the two
// would shift the meaning of every later one.
constexpr std::string_view kPublishStates[] = {"uploading", "pending",     "listed",
                                               "rejected",  "quarantined", "aborted"};

std::expected<MeKivMeNamespaces, json::JsonError> read_namespace(const json::Value& v) {
  MeKivMeNamespaces n;
  auto r = read_record(v, "struct MeKivMeNamespaces",
                       {member("prefix", n.prefix, json::read_string),
                        member("verified", n.verified, json::read_bool)});
  if (!r) return std::unexpected(r.error());
  return n;
}

std::expected<MeKivMe, json::JsonError> read_me(const json::Value& v) {
  MeKivMe me;
  auto r = read_record(v, "struct MeKivMe",
                       {member("id", me.id, json::read_string),
                        optional_member("handle", me.handle, json::read_string),
                        member("scopes", me.scopes, json::read_string_list),
                        member("gateSatisfied", me.gate_satisfied, json::read_bool),
                        member("namespaces", me.namespaces, [](const json::Value& x) {
                          // One namespace that does not read fails the whole list, and with it the
                          // Me answer.
                          return json::read_list_of<MeKivMeNamespaces>(x, read_namespace);
                        })});
  if (!r) return std::unexpected(r.error());
  return me;
}

std::expected<UploadPlanPart, json::JsonError> read_plan_part(const json::Value& v) {
  UploadPlanPart p;
  auto r = read_record(v, "struct BeginPublishKivBeginPublishUploadParts",
                       {member("partNumber", p.part_number, json::read_i64),
                        member("url", p.url, json::read_string)});
  if (!r) return std::unexpected(r.error());
  return p;
}

std::expected<UploadPlanHeader, json::JsonError> read_plan_header(const json::Value& v) {
  UploadPlanHeader h;
  auto r = read_record(
      v, "struct BeginPublishKivBeginPublishUploadHeaders",
      {member("name", h.name, json::read_string), member("value", h.value, json::read_string)});
  if (!r) return std::unexpected(r.error());
  return h;
}

// Only kind, partSize and headers must be present. The kind is not compared with the optional
// members, so code that uses the plan has to check that url, or uploadId and parts, is there
// before using it.
std::expected<UploadPlan, json::JsonError> read_plan(const json::Value& v) {
  UploadPlan p;
  auto r = read_record(
      v, "struct BeginPublishKivBeginPublishUpload",
      {member("kind", p.kind, read_upload_kind), optional_member("url", p.url, json::read_string),
       optional_member("uploadId", p.upload_id, json::read_string),
       optional_member("parts", p.parts,
                       [](const json::Value& x) {
                         return json::read_list_of<UploadPlanPart>(x, read_plan_part);
                       }),
       member("partSize", p.part_size, json::read_i64),
       member("headers", p.headers, [](const json::Value& x) {
         return json::read_list_of<UploadPlanHeader>(x, read_plan_header);
       })});
  if (!r) return std::unexpected(r.error());
  return p;
}

std::expected<BeginPublishAnswer, json::JsonError> read_begin(const json::Value& v) {
  BeginPublishAnswer a;
  auto r =
      read_record(v, "struct BeginPublishKivBeginPublish",
                  {member("id", a.id, json::read_string), member("upload", a.upload, read_plan)});
  if (!r) return std::unexpected(r.error());
  return a;
}

// step may be null or absent, but both byte counts are required and read as unsigned, so zero
// progress has to be sent as 0 and not left out.
std::expected<CompletePublishProgress, json::JsonError> read_progress(const json::Value& v) {
  CompletePublishProgress p;
  auto r = read_record(v, "struct CompletePublishKivCompletePublishProgress",
                       {optional_member("step", p.step, json::read_string),
                        member("bytesHashed", p.bytes_hashed, json::read_u64),
                        member("totalBytes", p.total_bytes, json::read_u64)});
  if (!r) return std::unexpected(r.error());
  return p;
}

std::expected<CompletePublishAnswer, json::JsonError> read_complete(const json::Value& v) {
  CompletePublishAnswer a;
  auto r =
      read_record(v, "struct CompletePublishKivCompletePublish",
                  {member("id", a.id, json::read_string), member("name", a.name, json::read_string),
                   member("version", a.version, json::read_string),
                   member("state", a.state, read_publish_state),
                   member("reasons", a.reasons,
                          [](const json::Value& x) {
                            return json::read_list_of<RemoteReason>(x, read_remote_reason);
                          }),
                   member("progress", a.progress, read_progress)});
  if (!r) return std::unexpected(r.error());
  return a;
}

}  // namespace

std::string upload_kind_text(const UploadKind& kind) {
  return open_enum_text(kind, kUploadKinds);
}
std::string publish_state_text(const PublishState& state) {
  return open_enum_text(state, kPublishStates);
}
std::expected<UploadKind, json::JsonError> read_upload_kind(const json::Value& v) {
  return read_open_enum<UploadKindValue>(v, "enum UploadKind", kUploadKinds);
}
std::expected<PublishState, json::JsonError> read_publish_state(const json::Value& v) {
  return read_open_enum<PublishStateValue>(v, "enum PublishState", kPublishStates);
}

// The operation name has to match the one inside the document, here "query Me". The query declares
// no variables, so a null value goes in their place.
GraphQlOperation me_operation() {
  return {"Me", kMeDocument, json::Value()};
}

GraphQlOperation begin_publish_operation(const KivBeginPublishInput& in) {
  json::Value input = json::Value::object();
  input.set("name", in.name);
  input.set("version", in.version);
  // std::uint64_t is a different built-in type on different platforms; the cast settles on one for
  // the JSON value.
  input.set("size", static_cast<unsigned long long>(in.size));
  input.set("sha256", in.sha256);
  // A missing signature is sent as an explicit null, so the key is present either way.
  input.set("signature", in.signature ? json::Value(*in.signature) : json::Value());
  input.set("manifest", in.manifest);
  // The fields are wrapped once more because the document declares a single variable, $input,
  // giving {"input": {"name": ...}}.
  json::Value variables = json::Value::object();
  variables.set("input", std::move(input));
  return {"BeginPublish", kBeginPublishDocument, std::move(variables)};
}

GraphQlOperation complete_publish_operation(
    std::string_view id, const std::optional<std::vector<KivUploadedPart>>& parts) {
  json::Value variables = json::Value::object();
  variables.set("id", id);
  // Starts as null and becomes an array only when `parts` holds a vector. No vector sends null,
  // while an empty vector sends [], so the two stay distinct for the registry.
  json::Value list;
  if (parts) {
    list = json::Value::array();
    for (const auto& p : *parts) {
      json::Value part = json::Value::object();
      part.set("partNumber", static_cast<long long>(p.part_number));
      part.set("etag", p.etag);
      list.push(std::move(part));
    }
  }
  variables.set("parts", std::move(list));
  return {"CompletePublish", kCompletePublishDocument, std::move(variables)};
}

GraphQlOperation abort_publish_operation(std::string_view id) {
  json::Value variables = json::Value::object();
  variables.set("id", id);
  return {"AbortPublish", kAbortPublishDocument, std::move(variables)};
}

std::expected<MeKivMe, json::JsonError> read_me_data(const json::Value& v) {
  return under_kiv<MeKivMe>(v, "struct MeKiv", "me", read_me);
}
std::expected<BeginPublishAnswer, json::JsonError> read_begin_publish_data(const json::Value& v) {
  return under_kiv<BeginPublishAnswer>(v, "struct BeginPublishKiv", "beginPublish", read_begin);
}
std::expected<CompletePublishAnswer, json::JsonError> read_complete_publish_data(
    const json::Value& v) {
  return under_kiv<CompletePublishAnswer>(v, "struct CompletePublishKiv", "completePublish",
                                          read_complete);
}
// The bool is the registry's own answer: false is a successful read of false, and a failed read is
// the error side of the result. Callers have to check both.
std::expected<bool, json::JsonError> read_abort_publish_data(const json::Value& v) {
  return under_kiv<bool>(v, "struct AbortPublishKiv", "abortPublish", json::read_bool);
}

// Combines the Me request with its reader. For the other operations the caller does this pairing,
// and must take the reader that belongs to the request.
std::expected<MeKivMe, KivError> registry_me(const RegistryClient& client) {
  return call_registry<MeKivMe>(client, me_operation(), read_me_data);
}

}  // namespace kiv
