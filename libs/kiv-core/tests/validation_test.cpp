/*
 * Pins down the exact reasons that validate_package_json reports for a manifest, including their
 * wording and order. Manifest text comes either from doc, which appends members to a valid body,
 * or from a full literal where a required member has to differ. The returned errors and warnings
 * go through lines, which turns each list into one string, so that a single comparison covers
 * codes, fields, messages, count and order. Changing a message or reordering the checks in the
 * validator therefore means changing the expected strings here too.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-core/manifest/validation.hpp"

namespace kiv {
namespace {

// A manifest that passes every check; cases replace or remove one member.
constexpr const char* kValid =
    R"("name":"com.example.tool","version":"1.0.0","displayName":"Tool","description":"A tool",)"
    R"("unity":"6000.5","author":{"name":"Ann"},"license":"MIT")";

// Builds a manifest from the valid body plus further members, which are added and never replace
// one already there. A case that needs another name, version or author writes its whole object
// instead, because passing it here would give the object the same key twice.
std::string doc(std::string_view extra) {
  // The doubled braces print literal ones. An empty `extra` gets no comma, since a trailing one
  // would make the JSON invalid: "" gives `{"name":...,"license":"MIT"}`, while
  // `"type":"template"` is appended as `,"type":"template"`.
  return fmt::format("{{{}{}{}}}", kValid, extra.empty() ? "" : ",", extra);
}

// Each reason ends in a newline, also the last, and an empty list gives "". That is why an empty
// string in the table below means that no error, or no warning, may be reported at all.
std::string lines(const std::vector<Reason>& rs) {
  std::string out;
  for (const auto& r : rs) out += display_reason(r) + "\n";
  return out;
}

// Every required field is reported in one pass instead of stopping at the first, and in a fixed
// order that the joined string compares as well.
TEST(kivValidation, EmptyObjectMissesSevenFieldsInOrder) {
  const auto r = validate_package_json("{}");
  EXPECT_EQ(lines(r.errors),
            "missing_field (name): `name` is required\n"
            "missing_field (version): `version` is required\n"
            "missing_field (displayName): `displayName` is required\n"
            "missing_field (description): `description` is required\n"
            "missing_field (unity): `unity` is required\n"
            "missing_field (author): `author` is required\n"
            "missing_field (license): `license` is required\n");
  EXPECT_TRUE(r.warnings.empty());
  // Guards the other tests: if the shared valid body itself had an error, each case built on it
  // would show that error beside the one it is about.
  EXPECT_TRUE(validate_package_json(doc("")).errors.empty());
}

// Covers text that does not parse, JSON whose top level is an array, and an array behind a UTF-8
// byte order mark. All three must give exactly one error, with no missing_field reasons following
// it.
TEST(kivValidation, NotAnObject) {
  for (const char* text : {"nope", "[]", "\xEF\xBB\xBF[1]"}) {
    const auto r = validate_package_json(text);
    // An ASSERT rather than an EXPECT, because the next line reads errors[0], which does not exist
    // when the list is empty.
    ASSERT_EQ(r.errors.size(), 1u) << text;
    EXPECT_EQ(r.errors[0].code, ReasonCode::invalid_json);
    EXPECT_TRUE(r.warnings.empty());
  }
  // Checked apart from the loop because only the code is compared there; this wording is for text
  // that parses but is not an object.
  EXPECT_EQ(validate_package_json("[]").errors[0].message, "package.json is not a JSON object");
}

// Runs a table of manifests through the validator. Some rows break several fields at once to fix
// the order of the reasons, which need not follow the input: `url` is named before `signature`
// although the manifest gives them the other way round, and the `legacyFiles` error precedes the
// `legacyPackages` one.
TEST(kivValidation, Checks) {
  struct Case {
    // The whole manifest, then the expected errors and warnings in the form that lines produces.
    std::string text;
    std::string errors;
    std::string warnings;
  };
  // 213 letters and `.b` make 215 characters, one past the limit of 214. All of them are allowed
  // characters, so only the length is reported.
  const std::string name215 = std::string(213, 'a') + ".b";
  // 211 + 3 = 214 characters, exactly the limit, so the length passes and the capital `A` alone
  // causes the error.
  const std::string name214 = std::string(211, 'a') + "A.b";
  const std::string long_description(2001, 'x');
  // The limit counts characters, not bytes: a check on the byte length would see 2001 and wrongly
  // reject this description.
  const std::string ok_description = "é" + std::string(1999, 'x');  // 2000 scalars, 2001 bytes
  // Rows with two empty strings mark the accepted side of a rule, such as `minKiv` equal to the
  // running version. The `minKiv` rows assume that kiv-core is 1.0.2, and one message spells that
  // number out, so they have to move along with the library's version. In the row with large
  // numbers, `<=1.9007199254740990` is expected to pass, which is why only two of its three ranges
  // appear among the errors.
  const std::vector<Case> cases = {
      {R"({"name":"com.example.tool","version":"1.0.0+build.5","displayName":"T","description":"D","unity":"6000.5","author":{"name":"A"},"license":"MIT"})",
       "build_metadata (version): build metadata (`+...`) is not allowed in a version\n", ""},
      {R"({"name":")" + name215 +
           R"(","version":"1.0","displayName":"T","description":"D","unity":"6000.5","author":{"name":"A"},"license":"MIT"})",
       "too_long (name): `name` is longer than 214 characters\n"
       "invalid_version (version): `1.0` is not a Semver 2.0 version\n",
       ""},
      {R"({"name":")" + name214 +
           R"(","version":1,"displayName":"T","description":"D","unity":"6000.5","author":{"name":"A"},"license":"MIT"})",
       "invalid_name (name): `name` must be lower-case reverse-DNS from [a-z0-9._-]\n"
       "invalid_field (version): `version` must be a string\n",
       ""},
      {R"({"name":"a.b","version":"1.0.0","displayName":2,"description":")" + long_description +
           R"(","unity":"6000.5.9f1","unityRelease":"9","author":"Ann","license":"  "})",
       "invalid_field (displayName): `displayName` must be a string\n"
       "too_long (description): `description` is longer than 2000 characters\n"
       "invalid_unity (unity): `unity` must be major.minor, e.g. 6000.5 (a release suffix goes in "
       "`unityRelease`)\n"
       "invalid_unity (unityRelease): `unityRelease` must look like 9f1\n"
       "invalid_field (author): `author` must be an object with a `name`\n"
       "invalid_field (license): `license` must be an SPDX identifier\n",
       ""},
      {doc(R"("unityRelease":"f1")"),
       "invalid_unity (unityRelease): `unityRelease` must look like 9f1\n", ""},
      {R"({"name":"a.b","version":"1.0.0","displayName":"T","description":")" + ok_description +
           R"(","unity":"6000.5","unityRelease":"9f1","author":{"name":"A"},"license":"MIT"})",
       "", ""},
      {R"({"name":"a.b","version":"1.0.0","displayName":"T","description":"D","unity":"6000.5","author":{"name":"  "},"license":"MIT"})",
       "invalid_field (author.name): `author.name` is required\n", ""},
      {doc(R"("dependencies":{"com.unity.a":"^1.0.0","com.unity.b":"1.0.0","c":3})"),
       "invalid_field (dependencies.c): `dependencies.c` must be a string\n"
       "upm_dependency_not_exact (dependencies.com.unity.a): UPM dependency `com.unity.a` must be "
       "an exact version, not `^1.0.0`\n",
       ""},
      {doc(R"("dependencies":[])"),
       "invalid_field (dependencies): `dependencies` must be an object of name to string\n", ""},
      {doc(R"("kivDependencies":{"a.b":"~^1.2","c.d":"","e.f":" ","g.h":"^1.0.0"})"),
       "invalid_range (kivDependencies.a.b): `~^1.2` is not a semver range\n"
       "invalid_range (kivDependencies.c.d): `` is not a semver range\n"
       "invalid_range (kivDependencies.e.f): ` ` is not a semver range\n",
       ""},
      // Numbers past what npm accepts: a bound that would wrap round, a part above 2^53 - 1.
      {doc(R"("kivDependencies":{"a.b":"<=1.18446744073709551616","c.d":">=9007199254740992.0.0","e.f":"<=1.9007199254740990"})"),
       "invalid_range (kivDependencies.a.b): `<=1.18446744073709551616` is not a semver range\n"
       "invalid_range (kivDependencies.c.d): `>=9007199254740992.0.0` is not a semver range\n",
       ""},
      {R"({"name":"com.example.tool","version":"9007199254740992.0.0","displayName":"T","description":"D","unity":"6000.5","author":{"name":"A"},"license":"MIT"})",
       "invalid_version (version): `9007199254740992.0.0` is not a Semver 2.0 version\n", ""},
      {doc(R"("vpmDependencies":{"a.b":"nope"},"kivExternalDependencies":{"x.y":">=1"})"),
       "invalid_range (vpmDependencies.a.b): `nope` is not a semver range\n",
       "vpm_dependencies (vpmDependencies): `vpmDependencies` is renamed to `kivDependencies` in "
       "the packed manifest\n"},
      {doc(R"("kivType":"sdk")"),
       "sdk_without_pellix_version (pellixVersion): `kivType: sdk` requires `pellixVersion`\n", ""},
      {doc(R"("kivType":"sdk","pellixVersion":"^^2")"),
       "invalid_range (pellixVersion): `^^2` is not a semver range\n", ""},
      {doc(R"("kivType":"template")"),
       "template_type_mismatch (kivType): `kivType: template` and UPM `type: template` must "
       "agree\n",
       ""},
      {doc(R"("type":"template")"),
       "template_type_mismatch (kivType): `kivType: template` and UPM `type: template` must "
       "agree\n",
       ""},
      {doc(R"("kivType":"template","type":"template")"), "", ""},
      {doc(R"("kivType":"plugin","type":"template")"),
       "invalid_kiv_type (kivType): `kivType` `plugin` is not one of sdk, library, tool, "
       "template, content\n",
       ""},
      {doc(R"("legacyPackages":["ok.name",".hidden"],"legacyFiles":{"a":1})"),
       "invalid_field (legacyFiles.a): `legacyFiles.a` must be a string\n"
       "invalid_field (legacyPackages): `legacyPackages` must be an array of package names\n",
       ""},
      {doc(R"("legacyPackages":"ok.name")"),
       "invalid_field (legacyPackages): `legacyPackages` must be an array of package names\n", ""},
      {doc(R"("minKiv":"1.0.3")"),
       "min_kiv_too_new (minKiv): this package needs kiv-core 1.0.3 or later; this is 1.0.2\n", ""},
      {doc(R"("minKiv":"1.0.2")"), "", ""},
      {doc(R"("minKiv":"0.9.0")"), "", ""},
      {doc(R"("minKiv":"1.0.0+b")"),
       "invalid_version (minKiv): `minKiv` must be a plain semver version\n", ""},
      {doc(R"("signature":"s","url":"u")"), "",
       "registry_field (url): registry-owned fields are set and will be removed: url, "
       "signature\n"},
      {R"({"name":null,"version":"1.0.0","displayName":"T","description":"D","unity":"6000.5","author":{"name":"A"},"license":"MIT"})",
       "invalid_field (name): `name` must be a string\n", ""},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the manifest text is printed to tell
  // which row failed.
  for (const auto& c : cases) {
    const auto r = validate_package_json(c.text);
    EXPECT_EQ(lines(r.errors), c.errors) << c.text;
    EXPECT_EQ(lines(r.warnings), c.warnings) << c.text;
  }
}

}  // namespace
}  // namespace kiv
