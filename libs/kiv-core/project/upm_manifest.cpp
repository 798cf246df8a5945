/*
 * Edits the dependencies in Packages/manifest.json while carrying the other values as raw JSON
 * text. Loading splits the file one level deep into keys and raw text, then splits the
 * "dependencies" member the same way into a map of its own. From then on that map is the one that
 * lookups and edits use, and upm_manifest_text puts it back over the outdated member before
 * writing.
 */
#include "kiv-core/project/upm_manifest.hpp"

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/document.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace kiv {

namespace {

std::expected<OrderedMap<std::string>, KivError> read_members(std::string_view text) {
  auto members = read_raw_object(text);
  if (!members) {
    return std::unexpected(KivError::Json{std::string(kUpmManifestFile), members.error().text()});
  }
  OrderedMap<std::string> out;
  // A repeated key passes through set twice, so the later text is the one kept.
  for (auto& m : *members) out.set(std::move(m.key), std::move(m.raw));
  return out;
}

// The values go out without quoting or checking, so each must already be valid JSON text.
void write_raw_object(CompactWriter& w, const OrderedMap<std::string>& map) {
  w.begin_object();
  for (const auto& [key, raw] : map) {
    w.key(key);
    w.raw(raw);
  }
  w.end_object();
}

}  // namespace

std::expected<UpmManifest, KivError> load_upm_manifest(const UnityProject& project) {
  const auto path = project.root / kUpmManifestFile;
  UpmManifest m;
  if (!is_file_at(path)) return m;
  auto text = read_text_file(path, kMaxDefinitionFileBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto members = read_members(skip_bom(*text));
  if (!members) return std::unexpected(std::move(members.error()));
  m.members = std::move(*members);
  // The member also stays in `members`, where it marks the position at which the edited map is
  // written back.
  if (const std::string* deps = m.members.find("dependencies")) {
    auto parsed = read_members(*deps);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    m.dependencies = std::move(*parsed);
  }
  return m;
}

std::string upm_manifest_text(const UpmManifest& manifest) {
  CompactWriter deps;
  write_raw_object(deps, manifest.dependencies);
  // Works on a copy, so the caller's manifest keeps its old raw member; `dependencies` is the map
  // to trust in memory.
  OrderedMap<std::string> members = manifest.members;
  members.set("dependencies", deps.take());
  CompactWriter w;
  write_raw_object(w, members);
  return to_json_text(w);
}

std::expected<void, KivError> save_upm_manifest(const UnityProject& project,
                                                const UpmManifest& manifest) {
  return write_file_atomic(project.root / kUpmManifestFile, upm_manifest_text(manifest));
}

// The raw text `"1.2.3"`, quotes included, gives 1.2.3, while an object gives nothing. The
// first-character test avoids parsing values that cannot be strings, and the parse decodes
// escapes.
std::optional<std::string> upm_dependency(const UpmManifest& manifest, std::string_view name) {
  const std::string* raw = manifest.dependencies.find(name);
  if (raw == nullptr || raw->empty() || (*raw)[0] != '"') return std::nullopt;
  auto v = orvane::platform::json::parse(*raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Quotes and escapes the text, so 1.2.3 is held as `"1.2.3"`, the same form loading produces. The
// file changes only at save_upm_manifest.
void set_upm_dependency(UpmManifest& manifest, std::string_view name, std::string_view version) {
  std::string raw;
  orvane::platform::json::append_quoted(raw, version);
  manifest.dependencies.set(std::string(name), std::move(raw));
}

bool remove_upm_dependency(UpmManifest& manifest, std::string_view name) {
  return manifest.dependencies.erase(name);
}

}  // namespace kiv
