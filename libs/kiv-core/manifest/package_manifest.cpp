#include "kiv-core/manifest/package_manifest.hpp"

#include <algorithm>

#include "kiv-core/json/document.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/json/record_reader.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

std::optional<std::string> string_at(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The map rule: an object's string entries in order; anything else reads as empty.
OrderedMap<std::string> map_at(const json::Value& obj, std::string_view key) {
  OrderedMap<std::string> out;
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->is_object()) return out;
  for (std::size_t i = 0; i < v->size(); ++i) {
    if ((*v)[i].is_string()) out.set(v->key(i), (*v)[i].as_string());
  }
  return out;
}

}  // namespace

std::optional<KivType> parse_kiv_type(std::string_view text) {
  if (text == "sdk") return KivType::sdk;
  if (text == "library") return KivType::library;
  if (text == "tool") return KivType::tool;
  if (text == "template") return KivType::template_;
  if (text == "content") return KivType::content;
  return std::nullopt;
}

PackageManifest manifest_from_value(const json::Value& obj) {
  PackageManifest m;
  if (!obj.is_object()) return m;
  if (obj.find("kivDependencies") != nullptr) {
    m.kiv_dependencies = map_at(obj, "kivDependencies");
  } else if (obj.find("vpmDependencies") != nullptr) {
    m.kiv_dependencies = map_at(obj, "vpmDependencies");
    m.from_vpm = true;
  }
  if (const json::Value* a = obj.find("author")) {
    if (a->is_object()) {
      m.author =
          Author{string_at(*a, "name").value_or(""), string_at(*a, "url"), string_at(*a, "email")};
    } else if (a->is_string()) {
      m.author = Author{a->as_string(), std::nullopt, std::nullopt};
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
  m.legacy_folders = map_at(obj, "legacyFolders");
  m.legacy_files = map_at(obj, "legacyFiles");
  if (const json::Value* l = obj.find("legacyPackages"); l != nullptr && l->is_array()) {
    for (const auto& item : l->items()) {
      if (item.is_string()) m.legacy_packages.push_back(item.as_string());
    }
  }
  m.min_kiv = string_at(obj, "minKiv");
  m.raw = obj;
  return m;
}

std::expected<PackageManifest, KivError> parse_package_manifest(std::string_view bytes) {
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
  return manifest_from_value(fold_duplicates(*doc));
}

json::Value pack_manifest(const PackageManifest& manifest, bool strip_registry_fields) {
  json::Value out = json::Value::object();
  const json::Value& raw = manifest.raw;
  const bool has_kiv = raw.find("kivDependencies") != nullptr;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& key = raw.key(i);
    if (key == "vpmDependencies") {
      if (!has_kiv) out.set("kivDependencies", raw[i]);
      continue;
    }
    if (strip_registry_fields &&
        std::find(std::begin(kRegistryOwnedKeys), std::end(kRegistryOwnedKeys), key) !=
            std::end(kRegistryOwnedKeys)) {
      continue;
    }
    out.set(key, raw[i]);
  }
  return out;
}

bool supports_min_kiv(const PackageManifest& manifest) {
  if (!manifest.min_kiv) return true;
  const auto need = parse_version(*manifest.min_kiv);
  const auto ours = parse_version(kKivVersion);
  if (!need || !ours) return false;
  return *ours >= *need;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  return va && vb && *va > *vb;
}

}  // namespace kiv
