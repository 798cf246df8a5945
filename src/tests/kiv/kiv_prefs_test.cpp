// Package-manager preferences, approvals and the registry in force, over a temporary kiv home.
#include <thread>

#include "kiv-core/repo/context.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "kiv/approvals.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/prefs_commands.hpp"
#include "kiv/projects.hpp"
#include "platform/process/run.hpp"
#include "support/log_capture.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;

namespace {

using KivPrefs = KivTest;

// `-S` sorts the members, so two outputs can be compared even when the file was rewritten in
// another order. The `jq` program must be on the path; if it fails, the expectation names the
// filter.
std::string jq(const std::string& filter, const fs::path& file) {
  auto out = orvane::platform::process::run({"jq", "-S", filter, file.string()});
  EXPECT_TRUE(out && out->exit_code == 0) << filter;
  return out ? out->out : "";
}

// Holds members that a preference update does not name, both outside `launcher` and inside it.
// `projects` stands before `accelerator`, so a rewrite in byte order is visible.
constexpr std::string_view kRichConfig = R"({
  "other": {"z": 1, "a": [true]},
  "repositories": [{"url": "https://r.test/index.json", "headers": {"X-A": ""}}],
  "approvals": {"publishers": ["pub.one"], "repositories": ["https://r.test/index.json"]},
  "launcher": {"projects": ["/home/u/P"], "accelerator": {"enabled": true}, "setupComplete": true}
}
)";

}  // namespace

TEST_F(KivPrefs, AnUpdateChangesOnlyWhatItNames) {
  write_file(config_file(), kRichConfig);
  // The sample has no `prerelease` yet, and `del` leaves the document as it is when the path is
  // missing, so one filter serves before and after the update.
  const std::string rest = jq("del(.launcher.prerelease)", config_file());
  const std::string view = ok("kiv_set_prefs", R"({"update":{"prerelease":true}})");
  EXPECT_EQ(jq("del(.launcher.prerelease)", config_file()), rest);
  EXPECT_EQ(jq(".launcher.prerelease", config_file()), "true\n");
  // `setupComplete` is true here because the file already said so; the update did not mention it.
  EXPECT_NE(view.find(R"("prerelease":true,"setupComplete":true,"devRegistryUrl":null)"),
            std::string::npos)
      << view;
  // Members of "launcher" are written in byte order of their names.
  const std::string text = read_file(config_file());
  EXPECT_LT(text.find("\"accelerator\""), text.find("\"projects\"")) << text;
}

TEST_F(KivPrefs, OneMistypedMemberTakesItsDefaultAlone) {
  // `prerelease` is a string and the project list holds a number. The first falls back to false,
  // while the list loses only its `7` and keeps the paths on either side.
  write_file(
      config_file(),
      R"({"launcher": {"prerelease": "yes", "projects": ["/a/B", 7, "/c/D"], "setupComplete": true}})");
  LogCapture log;
  ok("kiv_set_prefs", R"({"update":{}})");
  const auto prefs = kv::load_launcher_prefs(config());
  EXPECT_EQ(prefs.projects, (std::vector<std::string>{"/a/B", "/c/D"}));
  EXPECT_FALSE(prefs.prerelease);
  EXPECT_TRUE(prefs.setup_complete);
  EXPECT_FALSE(log.find("a kiv launcher preference has the wrong type; using its default").empty());

  // Here the whole section has the wrong type. The update must replace it with an object of
  // defaults plus the named member, instead of failing on the string.
  write_file(config_file(), R"({"launcher": "broken"})");
  ok("kiv_set_prefs", R"({"update":{"setupComplete":true}})");
  EXPECT_EQ(jq(".launcher", config_file()),
            "{\n  \"accelerator\": {},\n  \"prerelease\": false,\n  \"projects\": [],\n  "
            "\"setupComplete\": true\n}\n");
}

TEST_F(KivPrefs, UpdatesAndTheirRefusals) {
  // The folder shown when none is chosen. It lies under the Documents folder that the fixture sets
  // through `user-dirs.dirs`.
  const std::string docs = (home / "Documents" / "Orvane Projects").string();
  EXPECT_NE(ok("kiv_set_prefs", R"({"update":{"projectsDir":"  /x/y  "}})")
                .find(R"("projectsDir":"/x/y")"),
            std::string::npos);
  EXPECT_NE(ok("kiv_set_prefs", R"({"update":{"projectsDir":"   "}})").find(json_text(docs)),
            std::string::npos);
  // A blank path clears the choice: the view above shows the default, but nothing is stored.
  EXPECT_FALSE(kv::load_launcher_prefs(config()).projects_dir);

  const std::string before = read_file(config_file());
  // The first member is valid and the second is not. An update applies whole or not at all, so the
  // file must stay the same, without `setupComplete` having been written.
  auto refused = call("kiv_set_prefs",
                      R"({"update":{"setupComplete":true,"devRegistryUrl":"http://10.0.0.1"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.json,
      json_text("the registry override must be https, or plain http on this machine (localhost)"));
  EXPECT_EQ(read_file(config_file()), before);

  // The positional form, where null leaves a member alone. The second place is `prerelease` and
  // the fourth the registry override, which is trimmed of blanks but stored with its trailing "/".
  ok("kiv_set_prefs", R"({"update":[null, true, null, " https://dev.test/ "]})");
  EXPECT_EQ(kv::load_launcher_prefs(config()).dev_registry_url, "https://dev.test/");
  EXPECT_TRUE(kv::load_launcher_prefs(config()).prerelease);
  ok("kiv_set_prefs", R"({"update":{"devRegistryUrl":""}})");
  // Searching the raw text means that a member left behind with a null value would fail too.
  EXPECT_EQ(read_file(config_file()).find("devRegistryUrl"), std::string::npos);
  // The array is one place short, the object has a mistyped member, and the last call has no
  // `update` at all. A wrong type in the file takes its default, but in a request it is refused.
  for (const char* bad :
       {R"({"update":[null, true, null]})", R"({"update":{"prerelease":"yes"}})", "{}"}) {
    auto got = call("kiv_set_prefs", bad);
    EXPECT_FALSE(got.ok) << bad;
    EXPECT_NE(got.json.find("invalid args `update` for command `kiv_set_prefs`"), std::string::npos)
        << got.json;
  }
}

TEST_F(KivPrefs, RevokingApprovals) {
  // The first two repositories are one address in two forms, so a single revocation has to remove
  // both.
  write_file(
      config_file(),
      R"({"approvals": {"publishers": ["p.a", "p.b"], "repositories": ["https://r.test/x//", "https://r.test/x", "https://s.test/"]}})");
  // The cases run in order against one file, each starting from what the last one left, so moving
  // a row changes the expected lists after it.
  struct Case {
    const char* key;
    bool ok;
    std::vector<std::string> publishers, repositories;
  } cases[] = {
      {"Repo:https://r.test/x",
       false,
       {"p.a", "p.b"},
       {"https://r.test/x//", "https://r.test/x", "https://s.test/"}},
      {"repo",
       false,
       {"p.a", "p.b"},
       {"https://r.test/x//", "https://r.test/x", "https://s.test/"}},
      {"publisher:nobody",
       true,
       {"p.a", "p.b"},
       {"https://r.test/x//", "https://r.test/x", "https://s.test/"}},
      {"repo:https://r.test/x/", true, {"p.a", "p.b"}, {"https://s.test/"}},
      {"publisher:p.a", true, {"p.b"}, {"https://s.test/"}},
  };
  for (const auto& c : cases) {
    auto got = call("kiv_revoke_approval", fmt::format(R"({{"key":"{}"}})", c.key));
    EXPECT_EQ(got.ok, c.ok) << c.key << got.json;
    if (!c.ok) {
      EXPECT_EQ(got.json, json_text(fmt::format("`{}` is not an approval", c.key)));
    }
    EXPECT_EQ(config().approvals.publishers, c.publishers) << c.key;
    EXPECT_EQ(config().approvals.repositories, c.repositories) << c.key;
  }
}

TEST_F(KivPrefs, RecordingApprovals) {
  write_file(config_file(),
             R"({"approvals": {"publishers": [], "repositories": ["https://u.test/index.json"]}})");
  // These cases also build on each other. In the first, a valid key comes before `bogus` and still
  // must not be recorded, so the keys are checked before the file is written. In the second, `p.x`
  // is given twice and stored once.
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::string> error;
    std::vector<std::string> publishers, repositories;
  } cases[] = {
      {{"repo:https://v.test/", "bogus"},
       "`bogus` is not an approval",
       {},
       {"https://u.test/index.json"}},
      {{"publisher:p.x", "publisher:p.x", "repo:https://u.test/index.json"},
       std::nullopt,
       {"p.x"},
       {"https://u.test/index.json"}},
      // Approved under another trailing-"/" form: the approval is there already. A new one is
      // kept without its trailing "/".
      {{"repo:https://u.test/index.json/"}, std::nullopt, {"p.x"}, {"https://u.test/index.json"}},
      {{"repo:https://v.test/x//"},
       std::nullopt,
       {"p.x"},
       {"https://u.test/index.json", "https://v.test/x"}},
  };
  for (const auto& c : cases) {
    // Built anew for each case from the file, so the context starts with the approvals that
    // earlier cases recorded.
    auto context = kiv::new_kiv_context(kiv_home(), config(), "https://reg.test");
    auto recorded = kv::record_approvals(context, c.keys);
    // Turns the result into an optional error, so success compares equal to a case without one.
    EXPECT_EQ(recorded ? std::nullopt : std::optional(recorded.error()), c.error);
    EXPECT_EQ(config().approvals.publishers, c.publishers);
    EXPECT_EQ(config().approvals.repositories, c.repositories);
    if (recorded) {
      // The caller's own context must learn the approvals as well as the file, or work that goes
      // on with it would ask again for what was just approved.
      EXPECT_EQ(context.config.approvals.repositories, c.repositories);
    }
  }
  // The reading side has to ignore the trailing "/" too: the source has it, the stored approval
  // does not, and the package must still count as approved.
  kiv::ResolvedPackage listed_with_slash;
  listed_with_slash.name = "com.x.y";
  listed_with_slash.source =
      std::make_shared<const kiv::IndexedSource>(kiv::IndexedSource{"https://u.test/index.json/"});
  listed_with_slash.listed = std::make_shared<const kiv::ListedVersion>();
  EXPECT_TRUE(kiv::is_approved(listed_with_slash, config().approvals));
}

TEST_F(KivPrefs, ApprovalKeysAndRows) {
  // A third-party package is approved by its repository, so the publisher `p` plays no part in the
  // key. A community package is approved by its publisher, and without one there is nothing to
  // build a key from, which gives the error below.
  EXPECT_EQ(kv::approval_key("a.b", kiv::TrustTier::third_party, "https://r.test/", "p"),
            "repo:https://r.test/");
  EXPECT_EQ(kv::approval_key("a.b", kiv::TrustTier::community, "https://reg/kiv.json", "p.id"),
            "publisher:p.id");
  EXPECT_EQ(kv::approval_key("a.b", kiv::TrustTier::community, "https://reg/kiv.json", std::nullopt)
                .error(),
            "a.b comes from https://reg/kiv.json with no publisher, so it cannot be approved; the "
            "registry must name its publisher");
}

// Three kinds of update share one config file, each having to read it, change it and write it
// back. Without a common lock, a writer could put back an older copy and drop an entry that
// another had just added.
TEST_F(KivPrefs, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // The tag is unique to its thread and round, so no entry can vanish as a duplicate and the
        // final counts are exact.
        const std::string tag = fmt::format("t{}r{}", t, r);
        EXPECT_TRUE(kv::set_prefs(*state, {std::nullopt, r % 2 == 0, std::nullopt, std::nullopt}));
        // The context starts with an empty config on purpose. `record_approvals` has to add to the
        // approvals in the file; writing back the context's own copy would erase those of other
        // threads.
        auto context = kiv::new_kiv_context(kiv_home(), {}, "https://reg.test");
        EXPECT_TRUE(kv::record_approvals(context, {"publisher:" + tag}));
        EXPECT_TRUE(kv::remember_project("/projects/" + tag));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 50 rounds make 400 entries in each list. Both factors are `constexpr`, which
  // lets the braces convert the `int` product without a narrowing error.
  EXPECT_EQ(config().approvals.publishers.size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects.size(), std::size_t{kThreads * kRounds});
}

// Compares the launcher's check with the URL parser in Node, which must be on the path, so the
// expected answers are not written down by hand.
TEST_F(KivPrefs, AllowedRegistryOverridesAgreeWithABrowsersParser) {
  const std::vector<std::string> urls = {
      "http://127.1/",           "http://0x7f000001:8080/",
      "http://[0:0::1]/",        "http://localhost./",
      "http://127.0.0.2/",       "ftp://localhost/",
      "https://x.test",          "http://LOCALHOST:1/",
      "http:\\\\127.0.0.1\\",    "http://user@127.0.0.1/",
      "http://127.0.0.1.5/",     "https://",
      "http://017700000001/",    "http://[::ffff:127.0.0.1]/",
      "http://127.0.0.1:99999/", "not a url",
      "  https://pad.test/  ",   "http://%6cocalhost/",
      "http://[::1]:8/",         "http:127.0.0.1",
  };
  // The rule is https with a non-empty host, or http with one of three exact hosts after parsing.
  // An address that throws prints 0, so each input gives exactly one line.
  std::string script =
      "const l=JSON.parse(process.argv[1]);for(const u of l){let ok=false;"
      "try{const x=new URL(u.trim());ok=x.protocol==='https:'?x.hostname!=='':"
      "x.protocol==='http:'&&['localhost','127.0.0.1','[::1]'].includes(x.hostname);}"
      "catch(e){}console.log(ok?'1':'0');}";
  std::string list = "[";
  // The list holds only its opening bracket before the first address, so the length test puts
  // commas between items and none in front.
  for (const auto& u : urls) list += (list.size() > 1 ? "," : "") + json_text(u);
  list += "]";
  auto out = orvane::platform::process::run({"node", "-e", script, list});
  ASSERT_TRUE(out && out->exit_code == 0);
  std::string mine;
  // Same order and same line format as the script, so the position of a differing line tells which
  // address the two disagree on.
  for (const auto& u : urls) mine += kv::is_allowed_registry_url(u) ? "1\n" : "0\n";
  EXPECT_EQ(mine, out->out);
}

TEST_F(KivPrefs, TheDeveloperOverrideIsUsedOnlyInDeveloperMode) {
  TempDir dev_root;
  write_file(dev_root / "kiv.json", listing_json("Dev", {}));
  FakeKivRegistry dev{dev_root.path()};
  state->session.lock()->token = "tok-123";
  // The override is saved with three extra "/" characters. The checks below expect the bare base
  // address in the view and a request for exactly `/kiv.json`, so they have to be stripped before
  // use.
  ok("kiv_set_prefs", fmt::format(R"({{"update":{{"devRegistryUrl":"{}///"}}}})", dev.base_url()));

  ok("kiv_repositories", R"({"refresh":true})");
  // The override is stored but developer mode is not on yet, so the refresh must go to the usual
  // registry, with the session token.
  EXPECT_EQ(dev.requests().size(), 0u);
  ASSERT_EQ(requests_for("/kiv.json"), 1u);
  EXPECT_EQ(registry.requests().front().header("Authorization"), "Bearer tok-123");

  // Changed in the running state without writing the preferences again: the choice of registry is
  // made anew for each command.
  state->settings.lock()->dev_mode = true;
  const std::string view = ok("kiv_prefs");
  EXPECT_NE(view.find(json_text(dev.base_url())), std::string::npos) << view;
  ok("kiv_repositories", R"({"refresh":true})");
  // An assertion rather than an expectation, because `front()` below needs at least one request.
  ASSERT_EQ(dev.requests().size(), 1u);
  EXPECT_EQ(dev.requests().front().path, "/kiv.json");
  EXPECT_EQ(dev.requests().front().header("Authorization"), "Bearer tok-123");
}

TEST_F(KivPrefs, TheViewShowsWhetherAnApiKeyIsThere) {
  ScopedEnv no_keyring("KIV_NO_KEYRING", "1");
  // The fixture clears `KIV_API_KEY`, so a key set in the environment of whoever runs the tests
  // does not turn this first answer true.
  EXPECT_NE(ok("kiv_prefs").find(R"("cliKeyStored":false)"), std::string::npos);
  // Set only now, between the two views, so the answer changes with the environment alone. The
  // view reports that a key is present as a boolean.
  ScopedEnv key("KIV_API_KEY", "k");
  const std::string view = ok("kiv_prefs");
  EXPECT_NE(view.find(R"("cliKeyStored":true)"), std::string::npos);
  EXPECT_NE(view.find(json_text((home / "kiv").string())), std::string::npos);
}
