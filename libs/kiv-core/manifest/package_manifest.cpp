/*
 * Turns package.json text, or members already split out of a listing, into a PackageManifest, and
 * turns a manifest back into the object that goes into an archive. Parsing first checks that the
 * whole text is a JSON object, then reads it again as raw members; the manifest_from_value
 * overloads fill the typed fields from such members through read_typed. The members are also kept
 * in `raw`, and pack_manifest builds from `raw` alone, so changing a typed field does not change
 * what is packed.
 */
#include "kiv-core/manifest/package_manifest.hpp"

#include <algorithm>

#include "kiv-core/json/document.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

// A member's string value; none when it is absent or holds anything else.
std::optional<std::string> string_at(const json::RawMembers& obj, std::string_view key) {
  auto raw = obj.find(key);
  // The first character tells the kind, as only a JSON string starts with a quote. The empty check
  // has to come before front().
  if (!raw || raw->empty() || raw->front() != '"') return std::nullopt;
  json::Cursor c(*raw);
  auto s = c.read_string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

// The map rule: an object's string entries in order (a repeated key keeps its first place and
// its last value); anything else reads as empty. With `null_as_empty`, a null value is an entry
// with the empty text.
OrderedMap<std::string> map_at(const json::RawMembers& obj, std::string_view key,
                               bool null_as_empty = false) {
  OrderedMap<std::string> out;
  auto raw = obj.find(key);
  if (!raw || raw->empty() || raw->front() != '{') return out;
  json::Cursor c(*raw);
  if (!c.begin_object()) return out;
  std::string k;
  while (true) {
    auto more = c.next_key(k);
    // Broken text ends the loop without an error: the entries read so far are returned.
    if (!more || !*more) break;
    auto kind = c.peek();
    if (!kind) break;
    // Values of other kinds are consumed but not stored, which brings the cursor to the next key:
    // {"a":"1","b":2,"c":"3"} gives a and c. A repeated key therefore keeps its last string value:
    // {"a":"1","a":2} leaves a at "1".
    if (*kind == json::Cursor::Kind::string) {
      auto v = c.read_string();
      if (!v) break;
      out.set(k, std::move(*v));
    } else if (*kind == json::Cursor::Kind::null && null_as_empty) {
      c.read_null();
      out.set(k, std::string());
    } else if (!c.raw_value()) {
      break;
    }
  }
  return out;
}

// None stands for an absent, non-object or unreadable member, so the caller can tell these from an
// empty object, which gives an empty set of members.
std::optional<json::RawMembers> members_at(const json::RawMembers& obj, std::string_view key) {
  auto raw = obj.find(key);
  if (!raw || raw->empty() || raw->front() != '{') return std::nullopt;
  json::RawMembers out;
  json::Cursor c(*raw);
  if (!c.read_members(out, "a map")) return std::nullopt;
  return out;
}

}  // namespace

// Matches the exact lower-case text. An unknown type is left to the caller: reading a manifest
// falls back to library, validation reports an error.
std::optional<KivType> parse_kiv_type(std::string_view text) {
  if (text == "sdk") return KivType::sdk;
  if (text == "library") return KivType::library;
  if (text == "tool") return KivType::tool;
  if (text == "template") return KivType::template_;
  if (text == "content") return KivType::content;
  return std::nullopt;
}

namespace {

// Reads everything but `raw`, which the callers set afterwards. Each member is looked up on its
// own, so one of the wrong type does not disturb the others.
void read_typed(const json::RawMembers& obj, PackageManifest& m) {
  m.kiv_dependencies = read_kiv_dependencies(obj, &m.from_vpm);
  if (auto raw = obj.find("author")) {
    // The object form is tried first, then the short string form. A plain string becomes the name,
    // with no url or email; {} gives an author with an empty name; a number leaves the author
    // unset.
    if (auto a = members_at(obj, "author")) {
      m.author =
          Author{string_at(*a, "name").value_or(""), string_at(*a, "url"), string_at(*a, "email")};
    } else if (auto s = string_at(obj, "author")) {
      m.author = Author{std::move(*s), std::nullopt, std::nullopt};
    }
  }
  m.name = string_at(obj, "name").value_or("");
  m.version = string_at(obj, "version").value_or("");
  m.display_name = string_at(obj, "displayName");
  m.description = string_at(obj, "description");
  m.unity = string_at(obj, "unity");
  m.unity_release = string_at(obj, "unityRelease");
  m.license = string_at(obj, "license");
  m.dependencies = map_at(obj, "dependencies");
  m.kiv_external_dependencies = map_at(obj, "kivExternalDependencies");
  m.pellix_version = string_at(obj, "pellixVersion");
  if (auto t = string_at(obj, "kivType"))
    m.kiv_type = parse_kiv_type(*t).value_or(KivType::library);
  m.type = string_at(obj, "type");
  // A legacy entry's GUID only helps find a moved file; without one (null is common in older
  // listings) the entry still names a path to clean up, checked like any other.
  m.legacy_folders = map_at(obj, "legacyFolders", true);
  m.legacy_files = map_at(obj, "legacyFiles", true);
  if (auto l = obj.find("legacyPackages"); l && !l->empty() && l->front() == '[') {
    json::Cursor c(*l);
    if (c.begin_array()) {
      while (true) {
        auto more = c.next_element();
        if (!more || !*more) break;
        auto kind = c.peek();
        if (!kind) break;
        // Elements that are not strings are passed over: ["a",1,"b"] gives a and b.
        if (*kind == json::Cursor::Kind::string) {
          auto s = c.read_string();
          if (!s) break;
          m.legacy_packages.push_back(std::move(*s));
        } else if (!c.raw_value()) {
          break;
        }
      }
    }
  }
  m.min_kiv = string_at(obj, "minKiv");
}

}  // namespace

OrderedMap<std::string> read_kiv_dependencies(const json::RawMembers& members, bool* from_vpm) {
  // Presence decides, not type: a kivDependencies of null still wins and reads as empty, and
  // vpmDependencies is then not looked at.
  if (members.find("kivDependencies")) return map_at(members, "kivDependencies");
  if (!members.find("vpmDependencies")) return {};
  if (from_vpm != nullptr) *from_vpm = true;
  return map_at(members, "vpmDependencies");
}

PackageManifest manifest_from_value(const json::RawMembers& obj) {
  PackageManifest m;
  read_typed(obj, m);
  m.raw = obj;
  return m;
}

PackageManifest manifest_from_value(json::RawMembers&& obj) {
  PackageManifest m;
  // Has to run before the move below, while obj still holds its members.
  read_typed(obj, m);
  m.raw = std::move(obj);
  return m;
}

PackageManifest manifest_from_value(const json::Value& obj) {
  json::RawMembers members;
  if (obj.is_object()) {
    // Going through JSON text lets this overload share read_typed with the others. A value that is
    // not an object leaves `members` empty and gives a manifest of defaults.
    for (std::size_t i = 0; i < obj.size(); ++i) members.set(obj.key(i), json::to_compact(obj[i]));
  }
  return manifest_from_value(members);
}

std::expected<PackageManifest, KivError> parse_package_manifest(std::string_view bytes) {
  // A UTF-8 byte order mark is three bytes long, so shorter text cannot hold one.
  if (bytes.size() > 2) bytes = skip_bom(bytes);
  // One parse serves both the ordered object and the lookups: repeated keys are folded the way
  // a JSON map reads them (first place, last value).
  auto doc = parse_document(bytes);
  std::string failure;
  if (!doc) {
    failure = doc.error().text();
  } else if (!doc->is_object()) {
    failure = json::invalid_type(*doc, "a map").text();
  }
  if (!failure.empty()) {
    return std::unexpected(KivError::Invalid{
        "package.json", {Reason{ReasonCode::invalid_json, std::nullopt, std::move(failure)}}});
  }
  // The text is valid JSON now; read it once more as raw members (repeated keys keep their first
  // place and their last value).
  json::RawMembers members;
  // Reads the same bytes, past any byte order mark, because the manifest keeps its members as JSON
  // text and not as parsed values.
  json::Cursor c(bytes);
  if (auto ok = c.read_members(members, "a map"); !ok) {
    return std::unexpected(KivError::Invalid{
        "package.json", {Reason{ReasonCode::invalid_json, std::nullopt, ok.error().text()}}});
  }
  return manifest_from_value(members);
}

json::Value pack_manifest(const PackageManifest& manifest, bool strip_registry_fields) {
  json::Value out = json::Value::object();
  const json::RawMembers& raw = manifest.raw;
  // Looked up before the loop, since vpmDependencies may come ahead of kivDependencies in the
  // document.
  const bool has_kiv = raw.find("kivDependencies").has_value();
  // The parse keeps repeated keys so that fold_duplicates can settle them; text that does not
  // parse becomes a default Value.
  auto value_of = [](std::string_view text) {
    auto v = json::parse(text, {.keep_duplicate_keys = true});
    return v ? fold_duplicates(*v) : json::Value();
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string key(raw.key(i));
    if (key == "vpmDependencies") {
      // The new key is set when the old one is reached, so it takes over its place: name,
      // vpmDependencies, unity is packed as name, kivDependencies, unity.
      if (!has_kiv) out.set("kivDependencies", value_of(raw.raw(i)));
      continue;
    }
    // Only top-level keys are compared, so a "url" inside the author object stays.
    if (strip_registry_fields &&
        std::find(std::begin(kRegistryOwnedKeys), std::end(kRegistryOwnedKeys), key) !=
            std::end(kRegistryOwnedKeys)) {
      continue;
    }
    out.set(key, value_of(raw.raw(i)));
  }
  return out;
}

bool supports_min_kiv(const PackageManifest& manifest) {
  return supports_min_kiv(manifest.min_kiv);
}

bool supports_min_kiv(const std::optional<std::string>& min_kiv) {
  if (!min_kiv) return true;
  const auto need = parse_version(*min_kiv);
  const auto ours = parse_version(kKivVersion);
  // A minKiv that is not a version refuses the package instead of being ignored. With kKivVersion
  // at 1.0.2, a minKiv of 1.0.2 passes and 1.1.0 does not.
  if (!need || !ours) return false;
  return *ours >= *need;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // False also when either text is not a version, so a false result does not mean that b is the
  // newer or equal one.
  return va && vb && *va > *vb;
}

}  // namespace kiv
