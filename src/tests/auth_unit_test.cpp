// The pure parts of the store API client and the account: classification of links, the sign-in
// address, the stored session's form, keyring account names, the retired layouts, the child
// credential's identity, the device record and the desktop entry quoting.
#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "auth/child_sessions.hpp"
#include "auth/device.hpp"
#include "auth/session.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "deep_links/deep_link.hpp"
#include "kiv/kiv_link.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/xdg/desktop_entry.hpp"
#include "support/temp_dir.hpp"
#include "tests/expected_documents.hpp"
#include "tests/fake_app.hpp"

namespace api = orvane::api;
namespace auth = orvane::auth;
namespace dl = orvane::deep_links;
namespace json = orvane::platform::json;
namespace ipc = orvane::ipc;

namespace {

// Feeds literal inputs to small parsing, formatting and hashing functions and compares the results
// with exact text, so a changed key order, separator or escape fails here. describe flattens the
// deep-link variant to one line, which lets a table row hold both the expected alternative and its
// fields. The tables carry the edge cases next to the plain ones. Two things reach beyond a single
// call: the session account is a process-wide choice, read by its test before it is set, and
// environment variables are overridden by ScopedEnv objects that must live across the call under
// test.
std::string describe(const dl::DeepLink& link) {
  if (const auto* a = std::get_if<dl::AuthLink>(&link))
    return "Auth code=" + a->code + " state=" + a->state;
  // An unreadable sign-in link may still carry a state, so the two forms print differently:
  // "?state=s1" gives "UnreadableAuth state=s1", while "?code=c1" gives plain "UnreadableAuth".
  if (const auto* u = std::get_if<dl::UnreadableAuthLink>(&link))
    return u->state ? "UnreadableAuth state=" + *u->state : "UnreadableAuth";
  if (const auto* l = std::get_if<orvane::game::LaunchLink>(&link)) return "Launch " + l->game_id;
  if (const auto* c = std::get_if<dl::CallLink>(&link)) return "Call " + c->id;
  if (std::holds_alternative<orvane::kiv::KivLink>(link)) return "Kiv";
  // An alternative without a branch above ends here, so one added to the variant would read as
  // "Unrouted" in these tests until it gets a branch of its own.
  return "Unrouted";
}

}  // namespace

// The rows fix the precedence. Launch, kiv and well-formed call links win even when "auth" occurs
// in them; what is left counts as a sign-in when "auth" occurs in its host or path, as in "author"
// or "oauth-return". The match is case-sensitive, so "AUTH" is not routed. "call/auth" is no valid
// call id and therefore falls through to the sign-in rule, whereas "call/12a" matches nothing.
TEST(DeepLinks, ClassifiedByTheFirstRuleThatApplies) {
  struct Case {
    const char* url;
    // The expected text in the form describe gives it, fields included. With a repeated key the
    // last value counts: code=first and code=last give "code=last".
    const char* kind;
  } cases[] = {
      {"ov-launcher://auth?code=c1&state=s1", "Auth code=c1 state=s1"},
      {"ov-launcher://auth/?state=s1&code=c1&extra=1", "Auth code=c1 state=s1"},
      {"ov-launcher://auth?code=first&state=s&code=last", "Auth code=last state=s"},
      {"ov-launcher://auth?code=a%2Bb+c&state=x%26y", "Auth code=a+b c state=x&y"},
      {"ov-launcher://auth?code=&state=s1", "UnreadableAuth state=s1"},
      {"ov-launcher://auth?code=c1", "UnreadableAuth"},
      {"ov-launcher://auth?state=s1", "UnreadableAuth state=s1"},
      {"ov-launcher://auth", "UnreadableAuth"},
      {"ov-launcher:author", "UnreadableAuth"},
      {"ov-launcher:/sign/oauth-return?code=c1&state=s1", "Auth code=c1 state=s1"},
      {"ov-launcher://other/authorize?code=c1&state=s1", "Auth code=c1 state=s1"},
      {"ov-launcher://launch/author-game?mode=vr", "Launch author-game"},
      // Package-manager and call links are told apart before anything counts as a sign-in.
      {"ov-launcher://kiv/install/com.author.tools", "Kiv"},
      {"ov-launcher://kiv/install?name=com.example.auth", "Kiv"},
      {"ov-launcher:kiv/addRepo?url=https://auth.example/", "Kiv"},
      {"ov-launcher://kiv/oauth", "Kiv"},
      {"ov-launcher://call/123", "Call 123"},
      {"ov-launcher:call/00123/", "Call 00123"},
      {"ov-launcher://call/123456789012345678901", "Unrouted"},
      {"ov-launcher://call/12a", "Unrouted"},
      {"ov-launcher://call/auth", "UnreadableAuth"},
      {"https://auth?code=c1&state=s1", "Unrouted"},
      {"ov-launcherx://auth?code=c1&state=s1", "Unrouted"},
      {"ov-launcher://settings", "Unrouted"},
      {"ov-launcher://AUTH?code=c1&state=s1", "Unrouted"},
  };
  for (const auto& c : cases) {
    // Parsing has to succeed for the unrouted rows too, which shows that the classifier turned
    // them down and not the URL parser.
    auto url = orvane::platform::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(describe(dl::classify_deep_link(*url)), c.kind) << c.url;
  }
  // Keys come back in link order with repeats kept and without their values, so the code itself
  // does not appear in the list.
  auto url = orvane::platform::url::parse("ov-launcher://auth?code=secret&state=other&code=again");
  EXPECT_EQ(dl::query_keys(*url), (std::vector<std::string>{"code", "state", "code"}));
}

TEST(SignIn, TheAddressOfTheSignInPage) {
  const std::string tail =
      "client=desktop&state=AbC123&redirect=ov-launcher%3A%2F%2Fauth&callback=code";
  EXPECT_EQ(auth::build_login_url("https://orvane.com/launcher/login", "AbC123"),
            "https://orvane.com/launcher/login?" + tail);
  EXPECT_EQ(auth::build_login_url("https://orvane.com/login/", "AbC123"),
            "https://orvane.com/login/?" + tail);
  // A page that has a query of its own keeps it and gets the parameters after "&".
  EXPECT_EQ(auth::build_login_url("https://orvane.com/login?lang=de", "AbC123"),
            "https://orvane.com/login?lang=de&" + tail);
}

TEST(SignIn, StateValuesAreRandomLettersAndDigits) {
  const std::string a = auth::new_state_value();
  // Two draws of 32 random letters and digits are far too unlikely to coincide for this comparison
  // to fail by chance.
  const std::string b = auth::new_state_value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // The cast matters because std::isalnum is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char c : a + b) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(StoreApi, FormEncodingAndLoopbackHosts) {
  namespace http = orvane::platform::http;
  // Form encoding, not path encoding: the blank becomes "+" and the slash "%2F".
  EXPECT_EQ(http::form_encode("my game/1"), "my+game%2F1");
  // "*", "-", "." and "_" stay as they are while "~" is escaped. Escaping works on bytes, so the
  // two UTF-8 bytes of "ü" give "%C3%BC".
  EXPECT_EQ(http::form_encode("Az09*-._~:ü"), "Az09*-._%7E%3A%C3%BC");
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080/api", true},
      {"http://127.4.5.6", true},
      {"http://localhost:1/", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9/", true},
      {"http://127.0.0.1.example.invalid", false},
      {"http://127.0.0.1.example.invalid:80/graphql", false},
      {"http://127.0.0.256/", false},
      {"http://1270.0.0.1/", false},
      {"http://example.invalid", false},
      {"http://128.0.0.1", false},
      {"http://user@127.0.0.1:3/", true},
      {"not a url", false},
      {"http:nohost", false},
      {"mailto:x@127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(StoreApi, StatusTextsCarryTheStandardReasonPhrases) {
  const std::pair<long, const char*> phrases[] = {
      {102, "102 Processing"},
      {103, "103 Early Hints"},
      {203, "203 Non-Authoritative Information"},
      {205, "205 Reset Content"},
      {207, "207 Multi-Status"},
      {208, "208 Already Reported"},
      {226, "226 IM Used"},
      {305, "305 Use Proxy"},
      {425, "425 Too Early"},
      {418, "418 I'm a teapot"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  // Codes without a registered phrase, here 306 and 599, keep their number and get a fixed
  // placeholder, so the text is not empty for them.
  for (const auto& [status, text] : phrases)
    EXPECT_EQ(orvane::platform::http::status_text(status), text);
  // The response body is trimmed before it follows the colon, so " elsewhere " ends as
  // "elsewhere". An empty body still leaves the colon and the blank, as the next check shows.
  EXPECT_EQ(api::describe_api_error(api::classify_http_status(305, " elsewhere ")),
            "305 Use Proxy: elsewhere");
  EXPECT_EQ(api::describe_api_error(api::classify_http_status(425, "")), "425 Too Early: ");
}

TEST(StoreApi, ExpiryTimes) {
  // 2026-01-31 is day 20484 since the epoch: 20484 * 86400 + 34200 seconds for 09:30 gives
  // 1769851800.
  EXPECT_EQ(api::parse_expires_at("l", "2026-01-31T09:30:00Z"), 1769851800);
  // The offset is subtracted, so 10:30 at +01:00 is the same instant as 09:30 UTC.
  EXPECT_EQ(api::parse_expires_at("l", "2026-01-31T10:30:00+01:00"), 1769851800);
  // Fractions are cut and not rounded; rounding .999 would give 1769851801.
  EXPECT_EQ(api::parse_expires_at("l", "2026-01-31T09:30:00.999Z"), 1769851800);
  // A date without a time is refused, and the error names both the operation passed in and the
  // text that could not be read.
  auto bad = api::parse_expires_at("identity.createChildSession", "2026-01-31");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, api::ApiError::Kind::other);
  // rfind with position 0 is a prefix test. The reason that follows the prefix is left open, so
  // its wording may change without breaking this.
  EXPECT_EQ(bad.error().message.rfind(
                "identity.createChildSession: unreadable expires_at 2026-01-31: ", 0),
            0u)
      << bad.error().message;
}

// size() counts bytes, so a single blank or line break added to one of these constants by accident
// shows up here.
TEST(StoreApi, TheDocumentsAreAsLongAsTheApiExpects) {
  namespace e = orvane::testing::expected;
  EXPECT_EQ(e::kRedeemLoginCode.size(), 269u);
  EXPECT_EQ(e::kApiKeysList.size(), 184u);
  EXPECT_EQ(e::kApiKeysCreate.size(), 363u);
  EXPECT_EQ(e::kApiKeysRevoke.size(), 210u);
}

TEST(Session, StoredAsCompactJsonInFieldOrder) {
  auth::Session s{2, "tok", 1900000000, "ada", {}, true};
  // Inserted before "app:g" but written after it: the children come out sorted by key, which keeps
  // the stored text independent of insertion order. The three values are token, expires_at and
  // minted_at.
  s.children["project:/p"] = {"c2", 20, 10};
  s.children["app:g"] = {"c1", -5, 4};
  EXPECT_EQ(
      auth::session_to_json_text(s),
      R"({"schema":2,"token":"tok","expires_at":1900000000,"user_handle":"ada","children":{"app:g":)"
      R"({"token":"c1","expires_at":-5,"minted_at":4},"project:/p":{"token":"c2","expires_at":20,"minted_at":10}},)"
      R"("registered":true})");
  // Absent values are written as null and an empty child map as {}, so the stored record has the
  // same six keys whatever it holds.
  EXPECT_EQ(
      auth::session_to_json_text(auth::Session{}),
      R"({"schema":0,"token":null,"expires_at":null,"user_handle":null,"children":{},"registered":false})");
}

// Unknown keys are ignored at the top level and inside a child, and missing top-level keys fall
// back to defaults. A child lacking minted_at makes the whole record unreadable, and so does a
// value of the wrong type, such as a number for "registered".
TEST(Session, ReadingIsLenientAboutMissingKeysAndStrictAboutTheRest) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {"{}", true},
      {R"({"token":"t","unknown":[1]})", true},
      {R"({"children":{"app:x":{"token":"t","expires_at":1,"minted_at":0,"extra":true}}})", true},
      {R"({"children":{"app:x":{"token":"t","expires_at":1}}})", false},
      {R"({"schema":"2"})", false},
      {R"({"registered":1})", false},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    // The text must be valid JSON in each row, so that a refusal can only come from
    // session_from_json.
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(auth::session_from_json(*doc).has_value(), c.readable) << c.text;
  }
  // A key given twice is refused as the record is read from the keyring.
  EXPECT_FALSE(json::parse(R"({"token":"a","token":"b"})"));
  auto s = auth::session_from_json(json::parse(R"({"token":""})").value()).value();
  // The text has no schema key, and the default for it is 0 and not the current layout number.
  EXPECT_EQ(s.schema, 0u);
  EXPECT_FALSE(auth::is_signed_in(s));
  EXPECT_EQ(auth::session_token(s), std::nullopt);
  // A handle alone does not make the record signed in: the view reports the name next to
  // "authenticated":false.
  s.user_handle = "ada";
  EXPECT_EQ(json::to_compact(auth::session_view(s).to_json()),
            R"({"authenticated":false,"user_handle":"ada"})");
}

TEST(Session, AccountNamesPerEndpoint) {
  // The choice is process-wide; nothing chose one before this test in this binary.
  EXPECT_EQ(auth::current_session_account(), "orvane-session");
  const std::string production(orvane::config::kDefaultApiBaseUrl);
  // The default endpoint keeps the bare account name, and any other is appended after "@".
  // Trailing slashes are dropped first, so spellings of one endpoint that differ only there share
  // an account.
  EXPECT_EQ(auth::session_account_name(production), "orvane-session");
  EXPECT_EQ(auth::session_account_name(production + "//"), "orvane-session");
  EXPECT_EQ(auth::session_account_name("http://127.0.0.1:9000///"),
            "orvane-session@http://127.0.0.1:9000");
  EXPECT_EQ(auth::session_account_name(""), "orvane-session@");
  // This changes the account for the whole process and the test does not put it back, so a test
  // running later in this binary sees the dev account.
  auth::select_session_account("https://dev.example.invalid/");
  EXPECT_EQ(auth::current_session_account(), "orvane-session@https://dev.example.invalid");
}

// A record below schema 2 that still holds a token, children or an expiry is retired: it moves to
// schema 2 and loses everything but the user handle, even the registered flag. A schema 1 record
// with nothing to discard stays at 1, and a newer schema is left alone with its token.
TEST(Session, RetiredLayoutsAreEmptied) {
  struct Case {
    const char* stored;
    bool retired;
    const char* after;
  } cases[] = {
      {R"({"token":"old"})", true,
       R"({"schema":2,"token":null,"expires_at":null,"user_handle":null,"children":{},"registered":false})"},
      {R"({"schema":1,"user_handle":"ada","registered":true,"children":{"app:g":{"token":"c","expires_at":1,"minted_at":0}}})",
       true,
       R"({"schema":2,"token":null,"expires_at":null,"user_handle":"ada","children":{},"registered":false})"},
      {R"({"schema":1,"expires_at":5})", true,
       R"({"schema":2,"token":null,"expires_at":null,"user_handle":null,"children":{},"registered":false})"},
      {R"({"schema":1})", false,
       R"({"schema":1,"token":null,"expires_at":null,"user_handle":null,"children":{},"registered":false})"},
      {R"({"schema":3,"token":"t"})", false,
       R"({"schema":3,"token":"t","expires_at":null,"user_handle":null,"children":{},"registered":false})"},
  };
  for (const auto& c : cases) {
    auto s = auth::session_from_json(json::parse(c.stored).value()).value();
    // The record is changed in place and the result tells whether that happened, so the text is
    // compared afterwards in both cases.
    EXPECT_EQ(auth::discard_retired_session(s), c.retired) << c.stored;
    EXPECT_EQ(auth::session_to_json_text(s), c.after) << c.stored;
  }
}

TEST(ChildSessions, IdentityKeyAndClientInput) {
  struct Case {
    ipc::PeerIdentity identity;
    // A name given by the client is trimmed and wins; if it is absent or blank, the name is taken
    // from the identity. "  Baker \t" gives "Baker", and " \n " falls back to the app id.
    std::optional<std::string> name;
    // The prefix keeps the kinds of identity apart, and an image key also carries the signer after
    // "|". Letter case is kept, so "game-1" and "Game-1" are cached separately.
    const char* key;
    const char* input;
  } cases[] = {
      {ipc::AppIdIdentity{"game-1"}, std::nullopt, "app:game-1",
       R"({"app_id":"game-1","project_path":null,"image":null,"signer":null,"name":"game-1","version":null})"},
      {ipc::ProjectPathIdentity{"/home/u/My Project"}, std::nullopt, "project:/home/u/My Project",
       R"({"app_id":null,"project_path":"/home/u/My Project","image":null,"signer":null,"name":"My Project","version":null})"},
      {ipc::ImageIdentity{"/opt/tools/bake", "unchecked"}, std::nullopt,
       "image:/opt/tools/bake|unchecked",
       R"({"app_id":null,"project_path":null,"image":"/opt/tools/bake","signer":"unchecked","name":"bake","version":null})"},
      {ipc::ImageIdentity{"pid-4242", "unchecked"}, std::string("  Baker \t"),
       "image:pid-4242|unchecked",
       R"({"app_id":null,"project_path":null,"image":"pid-4242","signer":"unchecked","name":"Baker","version":null})"},
      {ipc::AppIdIdentity{"Game-1"}, std::string(" \n "), "app:Game-1",
       R"({"app_id":"Game-1","project_path":null,"image":null,"signer":null,"name":"Game-1","version":null})"},
  };
  // The name is the last component even when the path ends in "/"; a path without one keeps
  // the whole path.
  const std::pair<const char*, const char*> names[] = {
      {"/home/u/My Project/", "My Project"},
      {"/home/u/Proj//", "Proj"},
      {"/home/u/Proj/.", "Proj"},
      {"/home/u/Proj/./", "Proj"},
      {"Proj", "Proj"},
      {"/", "/"},
      {"/home/u/..", "/home/u/.."},
      {"//", "//"},
  };
  for (const auto& [path, name] : names) {
    const auto input = auth::build_child_client_input(ipc::ProjectPathIdentity{path}, std::nullopt);
    EXPECT_EQ(input.find("name")->as_string(), name) << path;
    // Only the display name is derived; the path itself goes out as given, trailing slashes
    // included.
    EXPECT_EQ(input.find("project_path")->as_string(), path);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(auth::child_cache_key(c.identity), c.key);
    EXPECT_EQ(json::to_compact(auth::build_child_client_input(c.identity, c.name)), c.input)
        << c.key;
  }
}

// Values are trimmed and upper-cased, and placeholders are dropped regardless of case. A run of
// one repeated F or a lone pair of dashes is a placeholder too, while "0-1" has two different
// digits and stays.
TEST(Device, HardwareValuesAreNormalisedAndHashed) {
  struct Case {
    const char* raw;
    std::optional<std::string> normalised;
  } cases[] = {
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"ffffffff-FFFF-ffff", std::nullopt},
      {"Default string", std::nullopt},
      {"  to be filled by o.e.m. ", std::nullopt},
      {"--", std::nullopt},
      {"", std::nullopt},
      {"0-1", "0-1"},
      {"NOT-APPLICABLE", "NOT-APPLICABLE"},
      {" ab-12\n", "AB-12"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth::normalize_hardware_value(c.raw), c.normalised) << c.raw;
  // sha256("pellix-hwid-v1:machine_guid:AB-12"), from sha256sum.
  EXPECT_EQ(auth::hash_hardware_id("machine_guid", "ab-12"),
            "b893dd54a118c5a6af0d6c74e3bf75e4567bc31b42daed1a77f02a75ecc34fa9");
  // A placeholder yields no hash at all, which keeps machines that share it from looking alike.
  EXPECT_EQ(auth::hash_hardware_id("machine_guid", "N/A"), std::nullopt);
  EXPECT_EQ(auth::collect_hardware_ids(), std::nullopt);
}

TEST(Device, LabelAndRecord) {
  {
    // COMPUTERNAME is asked first, but a blank value counts as unset and HOSTNAME takes over,
    // trimmed. The block ends both overrides before COMPUTERNAME is set again below.
    orvane::testing::ScopedEnv computer("COMPUTERNAME", " \t ");
    orvane::testing::ScopedEnv host("HOSTNAME", "  box-7 \n");
    EXPECT_EQ(auth::device_label(), "box-7");
  }
  orvane::testing::ScopedEnv computer("COMPUTERNAME", "Workstation");
  orvane::testing::FakeApp app;
  EXPECT_EQ(json::to_compact(auth::build_device_input(app)),
            R"({"label":"Workstation","os":"linux","hardware":null})");
}

TEST(DesktopEntry, ExecArgumentsAreQuotedForTheEntryFile) {
  namespace xdg = orvane::platform::xdg;
  struct Case {
    const char* argument;
    // Two layers of escaping apply. Quoting turns a backslash into two, and the string rule of the
    // entry file doubles each again, so one becomes four; a double quote becomes \" and then \\".
    // "%" is doubled because it starts a field code, and that alone needs no quotes.
    const char* in_file;
  } cases[] = {
      {"/usr/bin/orvane-launcher", "/usr/bin/orvane-launcher"},
      {"/opt/My Apps/orvane", R"("/opt/My Apps/orvane")"},
      {"/opt/it's/orvane", R"("/opt/it's/orvane")"},
      {R"(/opt/say "hi"/orvane)", R"("/opt/say \\"hi\\"/orvane")"},
      {"/opt/100%/orvane", "/opt/100%%/orvane"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg::exec_argument(c.argument), c.in_file) << c.argument;
}

TEST(DesktopEntry, TheApplicationsFolderNeedsAnAbsoluteBase) {
  namespace xdg = orvane::platform::xdg;
  struct Case {
    const char* data_home;  // nullptr: unset
    const char* home;
    // An absolute XDG_DATA_HOME wins even when HOME is empty. A relative or empty one is ignored
    // in favour of HOME, and with no absolute HOME either there is no folder.
    std::optional<std::string> dir;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/applications"},
      {nullptr, "/home/u", "/home/u/.local/share/applications"},
      {"relative/data", "/home/u", "/home/u/.local/share/applications"},
      {"", "/home/u", "/home/u/.local/share/applications"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"", "relative", std::nullopt},
      {"/x/data", "", "/x/data/applications"},
  };
  for (const auto& c : cases) {
    orvane::testing::ScopedEnv data("XDG_DATA_HOME", c.data_home);
    orvane::testing::ScopedEnv home("HOME", c.home);
    // The null checks are needed because streaming a null char pointer is undefined, and unset
    // variables are rows of this table.
    EXPECT_EQ(xdg::applications_dir(), c.dir)
        << (c.data_home ? c.data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}
