/*
 * Drives the registry client against a scripted fake GraphQL endpoint. The client tests that
 * expect a reply script it under the operation name "Me", build a client from the fake's base URL
 * and a credential, call registry_me, then check the returned value or error text together with
 * the requests the fake recorded. The RegistryOperations tests need no server: they compare the
 * GraphQL documents and their variables with exact text, and feed handwritten answers to the
 * readers through two small wrappers. Many expectations are whole strings, so a change of wording,
 * key order or spacing in the client shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include "fakes/fake_registry_graphql.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/registry/registry_client.hpp"
#include "kiv-core/registry/registry_operations.hpp"

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "repo_doubles.hpp"

namespace kiv {
namespace {

using kiv::testing::ScriptedCredential;
using orvane::testing::FakeRegistryGraphQl;
using orvane::testing::GraphQlAnswer;
namespace json = orvane::platform::json;

// Passing nullopt yields a credential object that has no header to offer, which is a different
// case from passing a null credential pointer to the client.
std::shared_ptr<RegistryCredential> fixed(std::optional<std::string> header) {
  return std::make_shared<StaticCredential>(std::move(header));
}

TEST(RegistryClient, BaseUrlLosesEveryTrailingSlashOnly) {
  for (auto [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"http://r.test/", "http://r.test"},
           {"http://r.test//", "http://r.test"},
           {"http://r.test", "http://r.test"},
           {"http://r.test/a/b/", "http://r.test/a/b"}}) {
    // A null credential is enough here because only the URL is computed and no request is sent.
    EXPECT_EQ(new_registry_client(given, nullptr).graphql_url(), want + "/graphql") << given;
  }
  EXPECT_EQ(bearer_header("k"), "Bearer k");
}

// Every reply goes through the same mapping; the Me query stands for all four operations.
TEST(RegistryClient, RepliesMapInTheirFixedOrder) {
  // The page is 6 + 400 + 7 = 413 characters, over the 300 that an error message shows, so the
  // HTML 502 row expects "<html>", 294 x's and then "...".
  const std::string html = "<html>" + std::string(400, 'x') + "</html>";
  const std::string unauth =
      R"({"errors":[{"message":"x","extensions":{"code":"UNAUTHENTICATED"}}]})";
  struct Case {
    const char* name;
    std::optional<std::string> header;
    GraphQlAnswer answer;
    std::string want;  // "{url}" stands for the endpoint
  };
  // The rows pin which rule wins when several could apply. A missing sign-in is seen from a 401
  // status or from the code inside a 200 body, and the text then depends on whether a header was
  // sent. The ACCOUNT_NOT_REGISTERED reason beats that code. GraphQL errors beat the HTTP status,
  // so a 500 with a message shows just the message. Whatever does not decode falls back to
  // endpoint, status and body. Reasons may be objects or [code, path, message] arrays; a null path
  // drops the parentheses, and one reason without a message discards the whole list.
  const std::vector<Case> cases = {
      {"unauthenticated in a 200 body, header sent",
       "Bearer k",
       {200, unauth},
       "the registry rejected the credential (401)"},
      {"unauthenticated in a 200 body, no header",
       std::nullopt,
       {200, unauth},
       "not signed in to the registry: run `kiv login` or set KIV_API_KEY"},
      {"401 without a header",
       std::nullopt,
       {401, "no"},
       "not signed in to the registry: run `kiv login` or set KIV_API_KEY"},
      {"account check comes before the credential",
       "Bearer k",
       {403,
        R"({"errors":[{"message":"x","extensions":{"code":"unauthenticated","reason":"ACCOUNT_NOT_REGISTERED"}}]})"},
       "this Orvane account is not registered with Pellix yet: sign in to Pellix once, then try "
       "again"},
      {"HTML 502",
       "Bearer k",
       {502, html, "text/html"},
       "{url}: HTTP 502: " + html.substr(0, 300) + "..."},
      {"no data",
       "Bearer k",
       {200, R"({"data":null})"},
       "{url}: HTTP 200: no data in the GraphQL response"},
      {"first of two errors wins",
       "Bearer k",
       {200, R"({"errors":[{"message":"m1"},{"message":"m2"}],"data":null})"},
       "m1"},
      {"errors null does not decode",
       "Bearer k",
       {200, R"({"errors":null})"},
       R"({url}: HTTP 200: {"errors":null})"},
      {"empty 500", "Bearer k", {500, ""}, "{url}: HTTP 500"},
      {"a 500 with GraphQL errors is a refusal",
       "Bearer k",
       {500, R"({"errors":[{"message":"down for upkeep"}]})"},
       "down for upkeep"},
      {"reasons as an object show none",
       "Bearer k",
       {200,
        R"({"errors":[{"message":"bad","extensions":{"reasons":{"code":"a","message":"b"}}}]})"},
       "bad"},
      {"reasons as objects and arrays",
       "Bearer k",
       {200,
        R"({"errors":[{"message":"bad","extensions":{"code":"INVALID","reasons":[{"code":"a","path":"p","message":"m"},["b",null,"n"]]}}]})"},
       "bad\n  - a (p): m\n  - b: n"},
      {"one unreadable reason drops them all",
       "Bearer k",
       {200,
        R"({"errors":[{"message":"bad","extensions":{"reasons":[{"code":"a","message":"m"},{"code":"b"}]}}]})"},
       "bad"},
      {"a Me answer missing scopes",
       "Bearer k",
       {200, R"({"data":{"kiv":{"me":{"id":"u1","gateSatisfied":true,"namespaces":[]}}}})"},
       R"({url}: HTTP 200: {"data":{"kiv":{"me":{"id":"u1","gateSatisfied":true,"namespaces":[]}}}})"},
      {"trailing text after the answer",
       "Bearer k",
       {200, R"({"data":null} x)"},
       R"({url}: HTTP 200: {"data":null} x)"},
  };
  for (const auto& c : cases) {
    // Each row gets its own fake, so the call count checked below belongs to that row alone.
    FakeRegistryGraphQl fake;
    fake.script("Me", {c.answer});
    const RegistryClient client = new_registry_client(fake.base_url(), fixed(c.header));
    auto r = registry_me(client);
    ASSERT_FALSE(r) << c.name;
    std::string want = c.want;
    // The endpoint comes from the fake, so the table cannot spell it out; 5 is the length of
    // "{url}". Rows without the placeholder are compared as written.
    if (auto at = want.find("{url}"); at != std::string::npos)
      want.replace(at, 5, client.graphql_url());
    EXPECT_EQ(r.error().message(), want) << c.name;
    // A credential that never refreshes is asked once.
    EXPECT_EQ(fake.calls().size(), 1u) << c.name;
    // Both sides are optional, so a row without a header requires Authorization to be absent, not
    // merely empty.
    EXPECT_EQ(fake.calls()[0].header("Authorization"), c.header) << c.name;
  }
}

TEST(RegistryClient, RejectionCarriesTheLowerCasedCode) {
  FakeRegistryGraphQl fake;
  // The server sends "FORBIDDEN" and the error stores "forbidden", so code that compares against
  // it has to use lower case.
  fake.script("Me", {{200, R"({"errors":[{"message":"no","extensions":{"code":"FORBIDDEN"}}]})"}});
  auto r = registry_me(new_registry_client(fake.base_url(), fixed("Bearer k")));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<KivError::Rejected>());
  EXPECT_EQ(r.error().as<KivError::Rejected>().code, "forbidden");
}

TEST(RegistryClient, ARefreshingCredentialCostsExactlyOneMoreRequest) {
  const GraphQlAnswer unauth{401, "sign in"};
  // Both outcomes of the second try are covered: a good answer is returned as usual, and a second
  // 401 must end in an error instead of another refresh.
  for (bool second_ok : {true, false}) {
    FakeRegistryGraphQl fake;
    // The answers are used in order, so the first request meets the 401 and the repeated one gets
    // the second entry.
    fake.script("Me", {unauth, second_ok ? GraphQlAnswer::me("u1", "ana") : unauth});
    auto cred = std::make_shared<ScriptedCredential>("Bearer old", "Bearer new");
    auto r = registry_me(new_registry_client(fake.base_url(), cred));
    const auto calls = fake.calls();
    // This must stop the test when it fails, because the next lines index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer old");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer new");
    // The count stays at one even when the refreshed header is refused as well.
    EXPECT_EQ(cred->refreshes, 1);
    if (second_ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->handle, "ana");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "the registry rejected the credential (401)");
    }
  }
}

TEST(RegistryClient, CredentialFailuresAndUnreachableRegistry) {
  auto cred = std::make_shared<ScriptedCredential>("Bearer k");
  // With fail set, authorization() returns an error before there is a header to send. That is why
  // no reply is scripted and the fake must have seen no call; the credential's message reaches the
  // caller unchanged.
  cred->fail = "keyring locked";
  FakeRegistryGraphQl fake;
  auto r = registry_me(new_registry_client(fake.base_url(), cred));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "keyring locked");
  EXPECT_TRUE(fake.calls().empty());

  // A closed port: the error names the whole endpoint.
  const RegistryClient dead = new_registry_client("http://127.0.0.1:1/", fixed(std::nullopt));
  auto d = registry_me(dead);
  ASSERT_FALSE(d);
  // The error kind is asserted first because the next line reads the Network fields.
  ASSERT_TRUE(d.error().is<KivError::Network>());
  EXPECT_EQ(d.error().as<KivError::Network>().url, "http://127.0.0.1:1/graphql");
}

TEST(RegistryClient, NoCredentialSendsNoAuthorization) {
  FakeRegistryGraphQl fake;
  fake.script("Me", {GraphQlAnswer::me("u1", std::nullopt)});
  // A null credential pointer is accepted and means an unsigned request, not an error.
  auto r = registry_me(new_registry_client(fake.base_url(), nullptr));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->handle, std::nullopt);
  EXPECT_EQ(r->id, "u1");
  EXPECT_FALSE(fake.calls()[0].header("Authorization"));
  EXPECT_EQ(fake.calls()[0].header("Content-Type"), "application/json");
  // The version is written out here and again in the HTTP helper tests, so a new kiv version needs
  // both places edited.
  EXPECT_EQ(fake.calls()[0].header("User-Agent"), "kiv/1.0.2");
  // The body is compared as text, which fixes the key order: variables, query, operationName. The
  // document passes through the JSON serializer so that its line breaks are escaped, and Me takes
  // no variables, hence the null.
  EXPECT_EQ(fake.calls()[0].body, R"({"variables":null,"query":)" +
                                      json::to_compact(json::Value(kMeDocument)) +
                                      R"(,"operationName":"Me"})");
}

TEST(RegistryOperations, DocumentsAreWrittenAsTheRegistryExpects) {
  EXPECT_EQ(kAbortPublishDocument,
            "mutation AbortPublish($id: ID!) {\n  kiv {\n    abortPublish(id: $id)\n  }\n}\n");
  // The layout rules for all four documents: they end in a closing brace and a newline, hold no
  // tabs, and have no space before a line break.
  for (std::string_view doc :
       {kMeDocument, kBeginPublishDocument, kCompletePublishDocument, kAbortPublishDocument}) {
    EXPECT_TRUE(doc.ends_with("}\n"));
    EXPECT_EQ(doc.find('\t'), std::string_view::npos);
    EXPECT_EQ(doc.find(" \n"), std::string_view::npos);
  }
  EXPECT_TRUE(kCompletePublishDocument.starts_with(
      "mutation CompletePublish($id: ID!, $parts: [KivUploadedPart!]) {\n"));
  // Absent parts are sent as an explicit null; the key is not left out.
  const auto single = complete_publish_operation("p1", std::nullopt);
  EXPECT_EQ(json::to_compact(single.variables), R"({"id":"p1","parts":null})");
  // The etag keeps its own quotation marks as part of the value, so they appear escaped in the
  // JSON.
  const auto multi = complete_publish_operation("p1", std::vector<KivUploadedPart>{{1, "\"a\""}});
  EXPECT_EQ(json::to_compact(multi.variables),
            R"({"id":"p1","parts":[{"partNumber":1,"etag":"\"a\""}]})");
  EXPECT_EQ(json::to_compact(abort_publish_operation("p1").variables), R"({"id":"p1"})");
}

// Places the given upload text inside an otherwise complete answer. The text has to parse as JSON,
// since the faults under test are for the reader to find, not the parser.
std::expected<BeginPublishAnswer, json::JsonError> begin_with_upload(std::string_view upload) {
  // Read as the client reads answers: repeated keys kept for the records to refuse.
  auto v = parse_document(std::string(R"({"kiv":{"beginPublish":{"id":"p","upload":)") +
                          std::string(upload) + "}}}");
  EXPECT_TRUE(v);
  return read_begin_publish_data(*v);
}

// The three arguments are pasted in as raw JSON, so a caller writes the quotes of a string itself
// and can also pass null. Doubled braces are fmt's escape for a literal brace.
std::expected<CompletePublishAnswer, json::JsonError> complete_with(std::string_view state,
                                                                    std::string_view reasons,
                                                                    std::string_view progress) {
  auto v = parse_document(fmt::format(
      R"({{"kiv":{{"completePublish":{{"id":"p","name":"n","version":"1.0.0","state":{},"reasons":{},"progress":{}}}}}}})",
      state, reasons, progress));
  EXPECT_TRUE(v);
  return read_complete_publish_data(*v);
}

TEST(RegistryOperations, AnswerReadersAreStrict) {
  // Strict means keys and types, not sensible values: part number -1 is read as it stands, and the
  // absent url and upload id come back empty.
  auto multi = begin_with_upload(
      R"({"kind":"multipart","partSize":5,"headers":[],"parts":[{"partNumber":-1,"url":"u"}]})");
  ASSERT_TRUE(multi) << multi.error().text();
  EXPECT_FALSE(multi->upload.url);
  EXPECT_FALSE(multi->upload.upload_id);
  EXPECT_EQ((*multi->upload.parts)[0].part_number, -1);
  // An unknown kind is kept by its text instead of failing the read, so a new kind from the
  // registry does not break the reader.
  auto other = begin_with_upload(R"({"kind":"chunked","partSize":0,"headers":[]})");
  ASSERT_TRUE(other);
  EXPECT_EQ(upload_kind_text(other->upload.kind), "chunked");
  EXPECT_FALSE(other->upload.kind.is(UploadKindValue::single));
  // In order: no partSize, no headers, a fractional partSize, a number as kind, and url given
  // twice even though the first is null.
  for (std::string_view bad :
       {R"({"kind":"single","headers":[]})", R"({"kind":"single","partSize":0})",
        R"({"kind":"single","partSize":1.5,"headers":[]})",
        R"({"kind":7,"partSize":0,"headers":[]})",
        R"({"kind":"single","partSize":0,"headers":[],"url":null,"url":"x"})"}) {
    EXPECT_FALSE(begin_with_upload(bad)) << bad;
  }

  // State names are case-sensitive: "LISTED" is kept as text but does not equal the known listed
  // value. A null path reads the same as an absent one.
  auto upper = complete_with(
      R"("LISTED")", R"([{"code":"c","path":null,"message":"m"},{"code":"d","message":"n"}])",
      R"({"bytesHashed":50,"totalBytes":200})");
  ASSERT_TRUE(upper) << upper.error().text();
  EXPECT_EQ(publish_state_text(upper->state), "LISTED");
  EXPECT_FALSE(upper->state.is(PublishStateValue::listed));
  EXPECT_EQ(upper->reasons[0].path, std::nullopt);
  EXPECT_TRUE(complete_with(R"("listed")", "[]", R"({"bytesHashed":0,"totalBytes":0})")
                  ->state.is(PublishStateValue::listed));
  // Unlike a part number, a byte count of -1 is refused. The two checks after it refuse a reason
  // without a message and a null state.
  EXPECT_FALSE(complete_with(R"("listed")", "[]", R"({"bytesHashed":-1,"totalBytes":0})"));
  EXPECT_FALSE(
      complete_with(R"("listed")", R"([{"code":"c"}])", R"({"bytesHashed":0,"totalBytes":0})"));
  EXPECT_FALSE(complete_with("null", "[]", R"({"bytesHashed":0,"totalBytes":0})"));
}

}  // namespace
}  // namespace kiv
