/*
 * Fixes the exact texts users see for errors and reasons, and the rule that recognises an
 * unregistered account in a registry reply. The error test holds one table of KivError values with
 * their full messages, so a change of wording shows up as a failed row. Reasons appear there
 * inside larger messages and are then checked alone, in the local form with a ReasonCode and the
 * remote form with a plain string code. The remaining tests are tables or single calls without
 * shared state.
 */
#include <gtest/gtest.h>

#include "kiv-core/error/account_check.hpp"
#include "kiv-core/error/kiv_error.hpp"

namespace kiv {
namespace {

// The name labels a failed row; the error is built from one of the nested KivError types or by the
// not_approved factory.
struct DisplayCase {
  const char* name;
  KivError error;
  std::string text;
};

TEST(kivKivError, DisplaysEveryVariant) {
  const Reason r1{ReasonCode::missing_field, "name", "`name` is required"};
  // With no path the parentheses vanish too: this reason prints as "invalid_json: ..." while r1
  // prints as "missing_field (name): ...".
  const Reason r2{ReasonCode::invalid_json, std::nullopt, "expected value at line 1 column 1"};
  // Some rows differ in small ways that matter. Invalid without reasons still ends in a colon and
  // a newline, whereas Rejected without reasons is the bare message. An empty HTTP body drops the
  // second colon, giving "HTTP 503" and not "HTTP 503: ". Rejected does not print its code E_BAD
  // in either row.
  const std::vector<DisplayCase> cases = {
      {"io", KivError::Io{"/p/a b.json", "Permission denied (os error 13)"},
       "/p/a b.json: Permission denied (os error 13)"},
      {"json", KivError::Json{"package.json", "missing field `spec` at line 1 column 2"},
       "package.json: missing field `spec` at line 1 column 2"},
      {"invalid", KivError::Invalid{"package.json", {r1, r2}},
       "invalid package.json:\n  - missing_field (name): `name` is required\n  - invalid_json: "
       "expected value at line 1 column 1"},
      {"invalid, no reasons", KivError::Invalid{"x.zip", {}}, "invalid x.zip:\n"},
      {"network", KivError::Network{"https://r.test/a", "connection refused"},
       "https://r.test/a: connection refused"},
      {"http, empty body", KivError::Http{"https://r.test/a", 503, ""},
       "https://r.test/a: HTTP 503"},
      {"http, body", KivError::Http{"https://r.test/a", 404, "not found"},
       "https://r.test/a: HTTP 404: not found"},
      {"sha256", KivError::Sha256Mismatch{"a.zip", "aa", "bb"},
       "SHA-256 mismatch for a.zip: expected aa, got bb"},
      {"signature", KivError::Signature{"a.zip", "bad key"},
       "signature check failed for a.zip: bad key"},
      {"resolution", KivError::Resolution{"no version of a.b"}, "no version of a.b"},
      {"auth", KivError::Auth{"not signed in"}, "not signed in"},
      {"missing", KivError::Missing{"x is missing"}, "x is missing"},
      {"bad input", KivError::BadInput{"bad"}, "bad"},
      {"not approved",
       KivError::not_approved({"a.b.c", "Alice (u_1)", "main", "u_1", TrustTier::community}),
       "a.b.c (community from Alice (u_1)) is not yet approved. Packages run Editor code when "
       "Unity imports them. Approve its source, or pass --allow-unverified"},
      {"not approved, third party",
       KivError::not_approved({"a.b.c", "repo.test", "repo.test", {}, TrustTier::third_party}),
       "a.b.c (third-party from repo.test) is not yet approved. Packages run Editor code when "
       "Unity imports them. Approve its source, or pass --allow-unverified"},
      {"rejected, no reasons", KivError::Rejected{"E_BAD", "The registry said no.", {}},
       "The registry said no."},
      {"rejected, reasons",
       KivError::Rejected{"E_BAD",
                          "The registry said no.",
                          {{"too_big", "size", "too large"}, {"x_code", std::nullopt, "odd"}}},
       "The registry said no.\n  - too_big (size): too large\n  - x_code: odd"},
      {"refused", KivError::Refused{"cannot move a to b: gone"}, "cannot move a to b: gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.name;
}

TEST(kivKivError, TrustTierTexts) {
  EXPECT_EQ(trust_tier_text(TrustTier::official), "official");
  EXPECT_EQ(trust_tier_text(TrustTier::verified), "verified");
  EXPECT_EQ(trust_tier_text(TrustTier::community), "community");
  // The text has a hyphen where the enumerator has an underscore, so it cannot be derived from the
  // enumerator's name.
  EXPECT_EQ(trust_tier_text(TrustTier::third_party), "third-party");
}

TEST(kivReason, CodeTextsInOrder) {
  // The position in this array is the numeric value of the ReasonCode, so a new code has to be
  // entered here at the same place as in the enum.
  const char* texts[] = {"invalid_json",
                         "missing_field",
                         "invalid_field",
                         "invalid_name",
                         "invalid_version",
                         "build_metadata",
                         "too_long",
                         "invalid_unity",
                         "invalid_range",
                         "upm_dependency_not_exact",
                         "invalid_kiv_type",
                         "template_type_mismatch",
                         "sdk_without_pellix_version",
                         "min_kiv_too_new",
                         "vpm_dependencies",
                         "registry_field",
                         "not_a_zip",
                         "absolute_path",
                         "parent_segment",
                         "symlink",
                         "entry_too_large",
                         "nested_archive",
                         "name_collision",
                         "missing_meta",
                         "no_root_manifest",
                         "manifest_mismatch",
                         "missing_packages",
                         "version_key_mismatch",
                         "missing_zip_sha256"};
  // Stops the build when a code is added or dropped without this table following; it also keeps
  // the loop below within the array.
  static_assert(std::size(texts) == kReasonCodeCount);
  for (std::size_t i = 0; i < kReasonCodeCount; ++i) {
    // The cast relies on the codes running from 0 without gaps. Two swapped codes keep the count
    // right and are caught here, with the index printed.
    EXPECT_EQ(reason_code_text(static_cast<ReasonCode>(i)), texts[i]) << i;
  }
}

TEST(kivReason, DisplayForms) {
  EXPECT_EQ(display_reason({ReasonCode::symlink, std::nullopt, "m"}), "symlink: m");
  EXPECT_EQ(display_reason({ReasonCode::symlink, "a.b", "m"}), "symlink (a.b): m");
  // A remote code is free text, so one that has no ReasonCode, such as "whatever", is still shown
  // as received.
  EXPECT_EQ(display_remote_reason({"whatever", std::nullopt, "m"}), "whatever: m");
  EXPECT_EQ(display_remote_reason({"whatever", "p", "m"}), "whatever (p): m");
}

TEST(kivReason, LacksMetaEntry) {
  EXPECT_TRUE(lacks_meta_entry({}, "Assets/a.cs"));
  // The asset being listed is not enough; its own name plus ".meta" has to be among the entries.
  EXPECT_TRUE(lacks_meta_entry({"Assets/a.cs"}, "Assets/a.cs"));
  EXPECT_FALSE(lacks_meta_entry({"Assets/a.cs", "Assets/a.cs.meta"}, "Assets/a.cs"));
}

TEST(kivAccountCheck, RecognisesTheRegistryAnswer) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool expected;
  };
  // The true rows have a 2xx status or 403; the same JSON under 500 or 404 is not taken. In JSON
  // the text must be the whole value of a key such as code, reason or error, at whatever depth:
  // the value's case is ignored, the key's is not ("Code" fails), and a leading space spoils the
  // match. A body that is not JSON counts under 403 when it merely contains the text, but not
  // under 200.
  const std::vector<Case> cases = {
      {200, R"({"data":{"error":{"code":"ACCOUNT_NOT_REGISTERED"}}})", true},
      {200, R"({"data":{"error":{"Code":"ACCOUNT_NOT_REGISTERED"}}})", false},
      {500, R"({"data":{"error":{"code":"ACCOUNT_NOT_REGISTERED"}}})", false},
      {403, "Denied: Account_Not_Registered here", true},
      {200, "Denied: Account_Not_Registered here", false},
      {403, R"({"reason":"account_not_registered"})", true},
      {403, R"({"reason":" account_not_registered"})", false},
      {204, R"([1, {"error": "account_not_registered"}])", true},
      {403, R"({"reason": 5})", false},
      {404, R"({"reason":"account_not_registered"})", false},
      {299, R"({"a":{"b":[{"code":"account_not_registered"}]}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_account_not_registered(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace kiv
