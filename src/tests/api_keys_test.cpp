// The API key commands against the fake store API: the order of the checks, what is sent,
// what the interface gets back, and that the secret of a new key is handed over once and
// nowhere else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "auth/api_keys.hpp"
#include "commands/command_table.hpp"
#include "platform/json/parse.hpp"
#include "tests/account_fixture.hpp"
#include "tests/command_runner.hpp"
#include "tests/expected_documents.hpp"

namespace auth = orvane::auth;
namespace commands = orvane::commands;
namespace json = orvane::platform::json;
using orvane::testing::FakeReply;

namespace {

// Checks creating, listing and revoking API keys, mostly by calling the functions directly and at
// the end through the command bridge. Results and errors are turned into one string and compared
// whole, and the request bodies recorded by the fake show what was really sent. This constant is
// the secret the fake hands out for a new key; the tests look for it in the result, the log,
// standard output, the keyring entry and the key list. Standard output is caught by swapping its
// descriptor for a temporary file.
constexpr const char* kSecret = "ovk_secret_0123456789abcdef";

// Gives compact JSON on success and the message behind "error: " on failure, so one comparison
// tells both the outcome and its content.
std::string text(const std::expected<json::Value, std::string>& r) {
  return r ? json::to_compact(*r) : "error: " + r.error();
}

class ApiKeys : public orvane::testing::AccountTest {
 protected:
  // Creates a key with the fixture's state and returns the outcome as text. Leaving out the expiry
  // passes nullopt, which goes to the API as null.
  std::string create(const std::string& name, const std::vector<std::string>& scopes,
                     const std::optional<std::string>& expires = std::nullopt) {
    return text(auth::create_api_key(*state, name, scopes, expires));
  }
};

// Everything written to standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text buffered before the swap belongs to the real output; without this flush it would land
    // in the file.
    std::fflush(stdout);
    // A second descriptor for the real output, the only way back to it once dup2 has replaced the
    // first.
    saved_ = ::dup(STDOUT_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  // Puts the output back even if text() was never called.
  ~StdoutCapture() { restore(); }
  // Ends the capture as well as reading it: what is printed after this call goes to the real
  // output again.
  std::string text() {
    restore();
    std::string out;
    // The swapped descriptor shares its file offset with file_, so after the writes it stands at
    // the end and reading has to start over.
    std::rewind(file_);
    char buf[4096];
    // Reads in blocks until one comes back empty: 5000 bytes arrive as 4096, then 904, then 0.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  // Runs from both text() and the destructor, and does its work only the first time.
  void restore() {
    if (saved_ < 0) return;
    // Must come before the descriptor is put back, or captured text still in the buffer would go
    // to the real output and be missing from the file.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    // Marks the swap as undone, so that a second call does not use a descriptor that is already
    // closed.
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace

TEST_F(ApiKeys, ChecksComeInOrderAndSendNothing) {
  // Nobody is signed in yet, and still the blank name is what gets reported: the name and the
  // presence of a scope are checked before the session.
  EXPECT_EQ(create(" \t\r\n ", {"kiv_read"}), "error: Give the key a name.");
  EXPECT_EQ(create("ci", {}), "error: Choose at least one scope.");
  // Here the scope admin is unknown too, but the missing session is reported first, so the scope
  // values are checked last.
  EXPECT_EQ(create("ci", {"kiv_read", "admin"}), "error: Sign in to manage API keys.");
  EXPECT_EQ(text(auth::list_api_keys(*state)), "error: Sign in to manage API keys.");
  EXPECT_EQ(text(auth::revoke_api_key(*state, "key-1")), "error: Sign in to manage API keys.");
  // An empty token is refused like no session at all.
  state->session.lock()->token = "";
  EXPECT_EQ(create("ci", {"kiv_read"}), "error: Sign in to manage API keys.");
  sign_in_as("ovl_tok");
  EXPECT_EQ(create("", {"kiv_read"}), "error: Give the key a name.");
  // Only the first unknown scope is named: admin, not root.
  EXPECT_EQ(create("ci", {"kiv_read", "admin", "root"}), "error: unknown API key scope `admin`");
  // Scopes are compared by exact case.
  EXPECT_EQ(create("ci", {"KIV_READ"}), "error: unknown API key scope `KIV_READ`");
  EXPECT_EQ(create("ci", {""}), "error: unknown API key scope ``");
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(ApiKeys, CreateSendsTheTrimmedNameTheScopesInOrderAndTheExpiryAsGiven) {
  sign_in_as("ovl_tok");
  // Only the ends of the name are trimmed, so the two spaces inside "build  server" stay. A scope
  // given twice is sent twice, and the expiry is not parsed: "next tuesday" goes out as it is, for
  // the API to judge.
  struct Case {
    std::string name;
    std::vector<std::string> scopes;
    std::optional<std::string> expires;
    const char* variables;
  } cases[] = {
      {"  build  server \n",
       {"kiv_publish", "kiv_read", "kiv_read"},
       std::nullopt,
       R"({"name":"build  server","scopes":["kiv_publish","kiv_read","kiv_read"],"expires_at":null})"},
      {"ci",
       {"launcher_read", "launcher_write"},
       "2027-01-31T09:30:00.000Z",
       R"({"name":"ci","scopes":["launcher_read","launcher_write"],"expires_at":"2027-01-31T09:30:00.000Z"})"},
      {"ci",
       {"kiv_read"},
       "next tuesday",
       R"({"name":"ci","scopes":["kiv_read"],"expires_at":"next tuesday"})"},
  };
  // The first eight characters are the opening of a successful result up to the secret, which is
  // enough to tell it from an error.
  for (const auto& c : cases)
    EXPECT_EQ(create(c.name, c.scopes, c.expires).substr(0, 8), R"({"key":")");
  const auto sent = fake->requests_for("ApiKeysCreate");
  ASSERT_EQ(sent.size(), 3u);
  // The requests are in the order of the calls, so the index pairs each one with its case.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].body,
              orvane::testing::expected::graphql_body(
                  cases[i].variables, orvane::testing::expected::kApiKeysCreate, "ApiKeysCreate"));
    EXPECT_EQ(sent[i].header("Authorization"), "Bearer ovl_tok");
  }
}

TEST_F(ApiKeys, TheSecretIsHandedOverOnceAndNeverLogged) {
  sign_in_as("ovl_tok");
  std::string result;
  std::string printed;
  {
    // The capture covers just the creation, so the test's own reports further down still reach the
    // real output.
    StdoutCapture out;
    result = create("ci", {"kiv_read", "kiv_publish"});
    printed = out.text();
  }
  EXPECT_EQ(
      result,
      std::string(R"({"key":")") + kSecret +
          R"(","api_key":{"id":"key-2","name":"ci","prefix":"ovk_key-","scopes":["kiv_read","kiv_publish"],)"
          R"("status":"active","created_at":"2026-01-05T10:00:00Z","expires_at":null,"last_used_at":null,)"
          R"("revoked_at":null}})");
  // Counts every occurrence by searching again one character after the last hit. Exactly one is
  // allowed, so the secret may not be repeated inside the api_key record.
  std::size_t count = 0;
  for (auto at = result.find(kSecret); at != std::string::npos; at = result.find(kSecret, at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
  const auto created = logs.find("created an API key");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].field("id"), "key-2");
  // The scopes are logged as a JSON array in the order they were given.
  EXPECT_EQ(created[0].field("scopes"), R"(["kiv_read","kiv_publish"])");
  // Looks through the lines and the field values of all captured records, not just the one for the
  // creation.
  EXPECT_FALSE(logged_anywhere(kSecret)) << logs.dump();
  EXPECT_EQ(printed.find(kSecret), std::string::npos) << printed;
  // Not kept with the session either.
  EXPECT_EQ(stored()->find(kSecret), std::string::npos);
}

TEST_F(ApiKeys, ListedKeysAreShownAsTheApiGivesThem) {
  sign_in_as("ovl_tok");
  // In the second case the members come in another order, one is unknown and dropped, and the
  // absent expires_at and last_used_at become null. The third gives the record as an array, read
  // by position: "e" is seventh and becomes expires_at, "l" is eighth and becomes last_used_at.
  struct Case {
    const char* list;
    const char* result;
  } cases[] = {
      {"[]", "[]"},
      {R"([{"revoked_at":null,"id":"k1","name":"n","prefix":"ovk_k1","scopes":["kiv_read","build_upload"],"status":"suspended","created_at":"c","unknown":1}])",
       R"([{"id":"k1","name":"n","prefix":"ovk_k1","scopes":["kiv_read","build_upload"],"status":"suspended","created_at":"c","expires_at":null,"last_used_at":null,"revoked_at":null}])"},
      {R"([["k2","n","p",["launcher_write"],"expired","c","e","l",null]])",
       R"([{"id":"k2","name":"n","prefix":"p","scopes":["launcher_write"],"status":"expired","created_at":"c","expires_at":"e","last_used_at":"l","revoked_at":null}])"},
  };
  for (const auto& c : cases) {
    fake->reply("ApiKeysList",
                FakeReply::data(std::string(R"({"apiKeys":{"list":)") + c.list + "}}"));
    EXPECT_EQ(text(auth::list_api_keys(*state)), c.result);
  }
  EXPECT_EQ(fake->requests_for("ApiKeysList")[0].body,
            orvane::testing::expected::graphql_body("null", orvane::testing::expected::kApiKeysList,
                                                    "ApiKeysList"));
  // This record has no prefix, which is required, unlike the dates left out in the cases above.
  fake->reply(
      "ApiKeysList",
      FakeReply::data(
          R"({"apiKeys":{"list":[{"id":"k1","name":"n","scopes":[],"status":"active","created_at":"c"}]}})"));
  EXPECT_EQ(text(auth::list_api_keys(*state))
                .rfind("error: apiKeys.list: could not decode the response: ", 0),
            0u);
}

// The id is passed on untouched, spaces included, where creating a key trims the name.
TEST_F(ApiKeys, RevokeGivesTheRecordAsTheApiGivesIt) {
  sign_in_as("ovl_tok");
  EXPECT_EQ(
      text(auth::revoke_api_key(*state, " key-7 ")),
      R"({"id":" key-7 ","name":"build server","prefix":"ovk_ key","scopes":["kiv_read"],"status":"revoked",)"
      R"("created_at":"2026-01-05T10:00:00Z","expires_at":null,"last_used_at":null,"revoked_at":"2026-02-01T12:00:00Z"})");
  EXPECT_EQ(fake->requests_for("ApiKeysRevoke")[0].body,
            orvane::testing::expected::graphql_body(
                R"({"id":" key-7 "})", orvane::testing::expected::kApiKeysRevoke, "ApiKeysRevoke"));
  const auto line = logs.find("revoked an API key");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("id"), " key-7 ");
}

TEST_F(ApiKeys, SessionLossSignsOutOtherRefusalsDoNot) {
  struct Case {
    FakeReply reply;
    const char* error;
    const char* reason;  // of the sign-out, or null
  } cases[] = {
      {FakeReply::text(401, ""), "The session is no longer valid", "expired"},
      {FakeReply::text(403, R"({"error":"account_deleted"})"),
       "This account is not allowed to use the API (account_deleted)", "banned"},
      {FakeReply::text(403, "scope not allowed"),
       "This account is not allowed to use the API (scope not allowed)", nullptr},
      {FakeReply::graphql_error("name taken", "BAD_USER_INPUT"), "name taken", nullptr},
      {FakeReply::text(500, "oops"),
       "Could not reach the launcher API: 500 Internal Server Error: oops", nullptr},
  };
  // Three operations with five replies each give fifteen rounds, since all of them must treat a
  // refusal alike.
  for (const char* op : {"ApiKeysList", "ApiKeysCreate", "ApiKeysRevoke"}) {
    for (const auto& c : cases) {
      // A round that lost the session leaves none behind, so every round signs in again.
      sign_in_as("ovl_tok");
      fake->reply(op, c.reply);
      const std::size_t seen = app.payloads("session-changed").size();
      // Compared as std::string, because comparing the char pointers would compare addresses and
      // not the text.
      const std::string got = std::string(op) == "ApiKeysList" ? text(auth::list_api_keys(*state))
                              : std::string(op) == "ApiKeysCreate"
                                  ? create("ci", {"kiv_read"})
                                  : text(auth::revoke_api_key(*state, "k"));
      EXPECT_EQ(got, std::string("error: ") + c.error) << op;
      const auto events = app.payloads("session-changed");
      // "scope not allowed" gets the same wording as a deleted account but is no loss of the
      // session, so no event may follow.
      if (c.reason == nullptr) {
        EXPECT_EQ(events.size(), seen) << op << " " << c.error;
        EXPECT_TRUE(auth::is_signed_in(session()));
      } else {
        ASSERT_EQ(events.size(), seen + 1) << op << " " << c.error;
        EXPECT_EQ(
            events.back(),
            std::string(R"({"session":{"authenticated":false,"user_handle":null},"reason":")") +
                c.reason + "\"}");
        EXPECT_EQ(stored(), std::nullopt);
      }
    }
  }
}

TEST_F(ApiKeys, TheCommandsTakeTheirArgumentsFromTheBridge) {
  sign_in_as("ovl_tok");
  // Goes through the command table as the page does, so the parsing of the arguments is tested
  // too.
  auto run = [&](std::string name, std::string_view args) {
    return orvane::testing::run_command(app, std::move(name), args, std::chrono::seconds(10));
  };
  EXPECT_TRUE(run("create_api_key", R"({"name":"a","scopes":["kiv_read"]})").first);
  EXPECT_TRUE(
      run("create_api_key", R"({"name":"b","scopes":["kiv_read"],"expiresAt":null})").first);
  // An absent expiresAt and an explicit null must lead to the same request, with expires_at sent
  // as null.
  const auto sent = fake->requests_for("ApiKeysCreate");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent)
    EXPECT_NE(r.body.find(R"("expires_at":null})"), std::string::npos) << r.body;
  // The number among the scopes makes the whole command fail. It is not skipped, and the count
  // below stays at 2, so nothing was sent.
  const auto bad = run("create_api_key", R"({"name":"c","scopes":["kiv_read",3]})");
  EXPECT_FALSE(bad.first);
  EXPECT_EQ(fake->requests_for("ApiKeysCreate").size(), 2u);
  const auto listed = run("list_api_keys", "{}");
  EXPECT_TRUE(listed.first);
  // The listing comes after two keys were created and must not bring their secret back.
  EXPECT_EQ(listed.second.find(kSecret), std::string::npos);
}
