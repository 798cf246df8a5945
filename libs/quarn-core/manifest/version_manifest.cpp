/*
 * Turns a response body into a VersionManifest. parse_version_manifest parses the text into one
 * JSON value and passes it to read_version_manifest, which reads its lists through the three
 * smaller readers. The readers share one pattern: refuse repeated members, bind the members to a
 * local record through a RecordReader, then let finish() decide whether that record may be
 * returned. A failure comes back as a JsonError, never as a partly filled manifest.
 */
#include "quarn-core/manifest/version_manifest.hpp"

#include "platform/json/record_reader.hpp"
#include "quarn-core/manifest/json_fields.hpp"

namespace quarn {

namespace {

namespace json = orvane::platform::json;
using json::JsonError;
using json::RecordReader;
using json::Value;

std::expected<DepotEntry, JsonError> read_depot(const Value& v) {
  // Comes before the reader is built, so an object with a repeated member fails before a field is
  // taken from it.
  if (auto unique = json_fields::refuse_repeated_members(v); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  DepotEntry d;
  RecordReader r(v, "struct DepotEntry");
  // Stands ahead of the required read it serves: a depot that has only depot_hash still fills
  // manifest_hash.
  r.alias("manifest_hash", "depot_hash");
  r.required("depot_id", d.depot_id);
  r.required("manifest_hash", d.manifest_hash, json_fields::read_multihash);
  // Members read with field may be absent: the optionals then stay empty and the sizes stay 0, so
  // a size of 0 can also mean that none was given.
  r.field("kek", d.kek);
  r.field("manifest_url", d.manifest_url);
  r.field("patch_hash", d.patch_hash, json_fields::read_optional_multihash);
  r.field("patch_url", d.patch_url);
  r.field("platform", d.platform, json_fields::read_optional_platform);
  r.field("install_size_bytes", d.install_size_bytes);
  r.field("download_size_bytes", d.download_size_bytes);
  // The calls above hand back no result here; their failures come out at finish(), so d must not
  // be returned before it.
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return d;
}

std::expected<BlockHeader, JsonError> read_block_header(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  BlockHeader h;
  RecordReader r(v, "struct BlockHeader");
  r.required("name", h.name);
  r.required("value", h.value);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return h;
}

std::expected<Prerequisite, JsonError> read_prerequisite(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  Prerequisite p;
  RecordReader r(v, "struct Prerequisite");
  r.required("id", p.id);
  r.required("display_name", p.display_name);
  r.required("url", p.url);
  r.required("hash", p.hash, json_fields::read_multihash);
  r.required("platforms", p.platforms, json_fields::read_platform_list);
  r.required("install_args", p.install_args);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return p;
}

std::expected<VersionManifest, JsonError> read_version_manifest(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  VersionManifest m;
  RecordReader r(v, "struct VersionManifest");
  r.required("game_id", m.game_id);
  r.required("branch", m.branch);
  r.required("version", m.version);
  r.required("timestamp", m.timestamp);
  r.field("config", m.config, json_fields::read_game_config);
  // The plus turns the captureless lambda into a plain function pointer, like the named readers
  // passed elsewhere; the lambda itself only ties the element reader to the list reader.
  r.required(
      "depots", m.depots,
      +[](const Value& x) { return json::read_list_of<DepotEntry>(x, read_depot); });
  // Unlike depots and prerequisites this list may be left out, which leaves it empty.
  r.field(
      "block_headers", m.block_headers,
      +[](const Value& x) { return json::read_list_of<BlockHeader>(x, read_block_header); });
  r.required("block_endpoint", m.block_endpoint);
  r.required(
      "prerequisites", m.prerequisites,
      +[](const Value& x) { return json::read_list_of<Prerequisite>(x, read_prerequisite); });
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return m;
}

}  // namespace

std::expected<VersionManifest, JsonError> parse_version_manifest(std::string_view body) {
  auto v = json_fields::parse_document(body);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_version_manifest(*v);
}

}  // namespace quarn
