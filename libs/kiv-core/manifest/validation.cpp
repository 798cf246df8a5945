/*
 * Checks a package.json against the manifest rules and collects errors and warnings in one report.
 * Text goes through parsing and folding of repeated keys first; text that is not a JSON object
 * ends there with a single error. A Checker then runs over the object: its field readers report a
 * wrong type and return nothing, so the deeper checks on a value run only when its type is right.
 * Findings are added as the checks meet them, so the order of the blocks in run() is the order of
 * the report.
 */
#include "kiv-core/manifest/validation.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kiv-core/json/document.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

constexpr std::size_t kMaxDescription = 2000;

// Holds the object by reference, so the object must outlive the Checker. The report is moved out
// at the end of run(), which makes a Checker good for one run.
class Checker {
 public:
  explicit Checker(const json::Value& obj) : obj_(obj) {}

  void error(ReasonCode code, std::optional<std::string> path, std::string message) {
    report_.errors.push_back({code, std::move(path), std::move(message)});
  }
  void warning(ReasonCode code, std::optional<std::string> path, std::string message) {
    report_.warnings.push_back({code, std::move(path), std::move(message)});
  }

  // None means absent or of the wrong type. Only the wrong type is reported here; absence is left
  // to the required-field loop in run(), so optional fields can use this too.
  std::optional<std::string> string_field(std::string_view key) {
    const json::Value* v = obj_.find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) {
      error(ReasonCode::invalid_field, std::string(key), fmt::format("`{}` must be a string", key));
      return std::nullopt;
    }
    return v->as_string();
  }

  // A value that is not a string is reported under its own path, such as
  // "dependencies.com.example.a", and left out, while the remaining entries are still returned for
  // further checks.
  std::optional<std::vector<std::pair<std::string, std::string>>> string_map(std::string_view key) {
    const json::Value* v = obj_.find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_object()) {
      error(ReasonCode::invalid_field, std::string(key),
            fmt::format("`{}` must be an object of name to string", key));
      return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (!(*v)[i].is_string()) {
        error(ReasonCode::invalid_field, fmt::format("{}.{}", key, v->key(i)),
              fmt::format("`{}.{}` must be a string", key, v->key(i)));
        continue;
      }
      out.emplace_back(v->key(i), (*v)[i].as_string());
    }
    return out;
  }

  ValidationReport run();

 private:
  const json::Value& obj_;
  ValidationReport report_;
};

bool is_range(std::string_view text) {
  // parse_range trims, refuses empty texts and doubled '~'/'^' marks itself.
  return parse_range(text).has_value();
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 is counted, A9 is not, so the result is 1. The description limit is thus in characters,
// not bytes.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

ValidationReport Checker::run() {
  // Looks at presence only. A required field of the wrong type is reported by its own check below,
  // so it gets one error and not a missing_field as well.
  for (std::string_view key :
       {"name", "version", "displayName", "description", "unity", "author", "license"}) {
    if (obj_.find(key) == nullptr) {
      error(ReasonCode::missing_field, std::string(key), fmt::format("`{}` is required", key));
    }
  }
  if (auto name = string_field("name")) {
    // Tested first because is_reverse_dns_name refuses long names too; the other way round, a name
    // of 215 bytes would be reported as invalid_name instead of too_long.
    if (name->size() > kMaxPackageNameLength) {
      error(ReasonCode::too_long, "name",
            fmt::format("`name` is longer than {} characters", kMaxPackageNameLength));
    } else if (!is_reverse_dns_name(*name)) {
      error(ReasonCode::invalid_name, "name",
            "`name` must be lower-case reverse-DNS from [a-z0-9._-]");
    }
  }
  if (auto version = string_field("version")) {
    if (!parse_version(*version)) {
      // The version has parsed at this point, so a '+' in it can only start build metadata:
      // 1.2.0+5 is a valid version but is refused here.
      error(ReasonCode::invalid_version, "version",
            fmt::format("`{}` is not a Semver 2.0 version", *version));
    } else if (version->find('+') != std::string::npos) {
      error(ReasonCode::build_metadata, "version",
            "build metadata (`+...`) is not allowed in a version");
    }
  }
  (void)string_field("displayName");
  if (auto description = string_field("description")) {
    if (scalar_count(*description) > kMaxDescription) {
      error(ReasonCode::too_long, "description",
            fmt::format("`description` is longer than {} characters", kMaxDescription));
    }
  }
  if (auto unity = string_field("unity")) {
    if (!parse_unity_major_minor(*unity)) {
      error(ReasonCode::invalid_unity, "unity",
            "`unity` must be major.minor, e.g. 6000.5 (a release suffix goes in `unityRelease`)");
    }
  }
  if (auto release = string_field("unityRelease")) {
    // The release is only the tail of an editor version, so it is completed to a full one before
    // parsing: 9f1 is read as 0.0.9f1. Text that parses without a release part is refused as well.
    const auto v = parse_unity_version("0.0." + *release);
    if (!v || !v->release) {
      error(ReasonCode::invalid_unity, "unityRelease", "`unityRelease` must look like 9f1");
    }
  }
  if (const json::Value* author = obj_.find("author")) {
    if (author->is_object()) {
      const json::Value* name = author->find("name");
      // A name made only of white space counts as missing, because it is trimmed before the test.
      if (name == nullptr || !name->is_string() ||
          orvane::platform::text::trim(name->as_string()).empty()) {
        error(ReasonCode::invalid_field, "author.name", "`author.name` is required");
      }
    } else {
      error(ReasonCode::invalid_field, "author", "`author` must be an object with a `name`");
    }
  }
  if (auto license = string_field("license")) {
    if (orvane::platform::text::trim(*license).empty()) {
      error(ReasonCode::invalid_field, "license", "`license` must be an SPDX identifier");
    }
  }
  if (auto deps = string_map("dependencies")) {
    for (const auto& [name, value] : *deps) {
      if (!is_exact_version(value)) {
        error(ReasonCode::upm_dependency_not_exact, "dependencies." + name,
              fmt::format("UPM dependency `{}` must be an exact version, not `{}`", name, value));
      }
    }
  }
  // Each of the three maps is checked when present, even if both kivDependencies and
  // vpmDependencies are there and packing will drop the latter.
  for (std::string_view key : {"kivDependencies", "vpmDependencies", "kivExternalDependencies"}) {
    if (auto deps = string_map(key)) {
      for (const auto& [name, value] : *deps) {
        if (!is_range(value)) {
          error(ReasonCode::invalid_range, fmt::format("{}.{}", key, name),
                fmt::format("`{}` is not a semver range", value));
        }
      }
    }
  }
  if (obj_.find("vpmDependencies") != nullptr) {
    warning(ReasonCode::vpm_dependencies, "vpmDependencies",
            "`vpmDependencies` is renamed to `kivDependencies` in the packed manifest");
  }
  if (auto pellix = string_field("pellixVersion")) {
    if (!is_range(*pellix)) {
      error(ReasonCode::invalid_range, "pellixVersion",
            fmt::format("`{}` is not a semver range", *pellix));
    }
  }
  // Starts as library, so a manifest without kivType still goes through the agreement check below.
  // An unknown kivType empties it, and the checks that depend on the type are skipped.
  std::optional<KivType> kind = KivType::library;
  if (auto type = string_field("kivType")) {
    kind = parse_kiv_type(*type);
    if (!kind) {
      error(
          ReasonCode::invalid_kiv_type, "kivType",
          fmt::format("`kivType` `{}` is not one of sdk, library, tool, template, content", *type));
    }
  }
  if (kind) {
    const json::Value* upm_type = obj_.find("type");
    const bool upm_template =
        upm_type != nullptr && upm_type->is_string() && upm_type->as_string() == "template";
    // Compares two yes/no answers, so either side alone is an error: kivType template without type
    // template, or type template with a kivType of tool or none.
    if ((*kind == KivType::template_) != upm_template) {
      error(ReasonCode::template_type_mismatch, "kivType",
            "`kivType: template` and UPM `type: template` must agree");
    }
    // Only presence is tested here; a pellixVersion that is present but bad has been reported
    // above.
    if (*kind == KivType::sdk && obj_.find("pellixVersion") == nullptr) {
      error(ReasonCode::sdk_without_pellix_version, "pellixVersion",
            "`kivType: sdk` requires `pellixVersion`");
    }
  }
  (void)string_map("legacyFolders");
  (void)string_map("legacyFiles");
  if (const json::Value* legacy = obj_.find("legacyPackages")) {
    bool ok = legacy->is_array();
    if (ok) {
      for (const auto& item : legacy->items()) {
        // The first bad element settles it, as one error covers the whole array. An empty array
        // passes.
        if (!item.is_string() || !is_safe_package_name(item.as_string())) {
          ok = false;
          break;
        }
      }
    }
    if (!ok) {
      error(ReasonCode::invalid_field, "legacyPackages",
            "`legacyPackages` must be an array of package names");
    }
  }
  if (auto min_kiv = string_field("minKiv")) {
    const auto need = parse_version(*min_kiv);
    if (!need || min_kiv->find('+') != std::string::npos) {
      // Both sides are dereferenced: `need` was tested just above, and kKivVersion has to stay a
      // text that parse_version accepts. With 1.0.2 as our version, a minKiv of 1.0.3 is reported
      // as too new.
      error(ReasonCode::invalid_version, "minKiv", "`minKiv` must be a plain semver version");
    } else if (*need > *parse_version(kKivVersion)) {
      error(ReasonCode::min_kiv_too_new, "minKiv",
            fmt::format("this package needs kiv-core {} or later; this is {}", *min_kiv,
                        kKivVersion));
    }
  }
  std::vector<std::string_view> registry;
  // Gathers the keys so that one warning names them all, with the first as its path: url and
  // signature together give the path "url" and the list "url, signature".
  for (std::string_view key : kRegistryOwnedKeys) {
    if (obj_.find(key) != nullptr) registry.push_back(key);
  }
  if (!registry.empty()) {
    warning(ReasonCode::registry_field, std::string(registry.front()),
            fmt::format("registry-owned fields are set and will be removed: {}",
                        fmt::join(registry, ", ")));
  }
  return std::move(report_);
}

}  // namespace

ValidationReport validate_manifest(const json::Value& object) {
  return Checker(object).run();
}

ValidationReport validate_package_json(std::string_view bytes) {
  if (bytes.size() > 2) bytes = skip_bom(bytes);
  auto doc = parse_document(bytes);
  if (!doc) {
    return {{Reason{ReasonCode::invalid_json, std::nullopt, doc.error().text()}}, {}};
  }
  if (!doc->is_object()) {
    return {{Reason{ReasonCode::invalid_json, std::nullopt, "package.json is not a JSON object"}},
            {}};
  }
  // Folding comes first so that lookups and map walks see one value per key. The folded object is
  // a temporary that lives until validate_manifest returns, which is long enough for the Checker's
  // reference.
  return validate_manifest(fold_duplicates(*doc));
}

}  // namespace kiv
