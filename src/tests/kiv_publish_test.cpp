/*
 * Publishes packages end to end against a scripted registry and upload store: a test queues
 * answers, runs a command or calls the publish function, then checks the answer, the operations
 * the registry saw and the bytes the store received. The choice of credential runs through the
 * tests: a key in the environment comes first, then the key in the keyring, then the session's
 * token. Home, TMPDIR and the key variables are replaced for each test, so nothing from the
 * developer's machine decides the outcome. The final test freezes the keyring daemon to see which
 * commands still answer.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <vector>

#include <fmt/format.h>

#include "auth/session.hpp"
#include "fakes/fake_registry_graphql.hpp"
#include "fakes/fake_upload_store.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv/cli_key.hpp"
#include "kiv/kiv_publish.hpp"
#include "kiv/publish_context.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace orvane::kiv {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using testing::FakeRegistryGraphQl;
using testing::FakeUploadStore;
using testing::GraphQlAnswer;
using testing::PutAnswer;
using testing::ScopedEnv;
using testing::SecretService;
using testing::TempDir;

// Long and distinctive enough to search for in log lines; its first eight characters, `ovk_test`,
// are the prefix a status may show.
constexpr std::string_view kKey = "ovk_test_key_0123456789";

// A temporary home and TMPDIR, a keyring on the test's private bus, the fake registry and its
// upload store, and the launcher state pointed at them.
class KivPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so a skipped test starts no daemon and its body,
    // which relies on `keyring` and `state`, is not run.
    if (!testing::on_private_bus())
      GTEST_SKIP() << "needs a private session bus: run through ctest or scripts/bus-session";
    keyring.emplace(home.path());
    ASSERT_TRUE(keyring->ready()) << "gnome-keyring-daemon did not come up";
    state = testing::manage_state(app, {{"PELLIX__KIV__REGISTRY_URL", registry.base_url() + "/"}});
  }

  std::pair<bool, std::string> run(std::string name, std::string_view args) {
    return testing::run_command(app, std::move(name), args);
  }

  // Writes the package under a fixed folder and returns its root, so a second call in the same
  // test overwrites the first. Both the folder `Runtime` and the files have a .meta with a guid of
  // its own. The empty `vpmDependencies` is what brings out the rename warning expected by the
  // first test.
  fs::path make_package(std::string_view name = "com.test.pub") {
    const fs::path root = work / "pkg";
    // fmt reads doubled braces as literal ones: `{{}}` comes out as `{}`, and only the single pair
    // after "name" takes the argument.
    const std::string manifest = fmt::format(
        R"({{"name":"{}","version":"1.0.0","displayName":"Pub","description":"d","unity":"2022.3",)"
        R"("author":{{"name":"A"}},"license":"MIT","vpmDependencies":{{}}}})",
        name);
    for (const auto& [file, bytes] :
         std::vector<std::pair<std::string, std::string>>{{"package.json", manifest},
                                                          {"package.json.meta", "guid: 1\n"},
                                                          {"Runtime.meta", "guid: 2\n"},
                                                          {"Runtime/a.cs", "class A {}\n"},
                                                          {"Runtime/a.cs.meta", "guid: 3\n"}}) {
      fs::create_directories((root / file).parent_path());
      testing::write_file(root / file, bytes);
    }
    return root;
  }

  // Quotes a path for `sh -c`. It escapes nothing, so the path must not contain a single quote
  // itself.
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }
  // fs::is_empty throws when the folder does not exist, so a publish that removed TMPDIR itself
  // would fail the test too.
  static bool empty_dir(const fs::path& p) { return fs::is_empty(p); }

  // Members are built from top to bottom and destroyed in reverse. `home` and `tmp` must therefore
  // stand before the variables that point into them, and `state` goes away before the app, the
  // fakes and the folders it works with.
  testing::LogCapture logs;
  testing::ScopedHome home;
  TempDir work, tmp;
  ScopedEnv kiv_home{"KIV_HOME", (home / "kiv").c_str()};
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  // A key or a keyring switch exported in the developer's shell would otherwise change which
  // credential the tests see.
  ScopedEnv no_key{"KIV_API_KEY", nullptr};
  ScopedEnv keyring_on{"KIV_NO_KEYRING", nullptr};
  // Optional because the daemon may start only after SetUp has seen the private bus.
  std::optional<SecretService> keyring;
  FakeRegistryGraphQl registry;
  FakeUploadStore store;
  testing::FakeApp app;
  std::shared_ptr<AppState> state;
};

TEST_F(KivPublish, ThePackageGoesUpWithTheApiKeyAndTheRegistryVerdictAsItCame) {
  // A key and a signed-in session are both present, so the Authorization header checked below
  // shows which one wins.
  ScopedEnv key{"KIV_API_KEY", std::string(kKey).c_str()};
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "ovl_session", 1924992000, "ana", {}, true};
  // The upload address carries a query, while the store files what it receives under the path
  // alone, `/up`.
  registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub-9", store.url("/up?sig=s"))});
  // One reason has a path and one has none, which gives the two forms `code (path): message` and
  // `code: message`. The upper-case state must come through unchanged, as the lower-case `pending`
  // does in other tests.
  registry.script(
      "CompletePublish",
      {GraphQlAnswer::complete(
          "pub-9", "com.test.pub", "1.0.0", "LISTED",
          R"([{"code":"big_file","path":"Runtime/a.cs","message":"large"},{"code":"note","message":"ok"}])")});
  const auto [ok, answer] =
      run("kiv_publish_package", fmt::format(R"({{"dir":"{}"}})", make_package().string()));
  ASSERT_TRUE(ok) << answer;
  // The warnings start with the packer's own and then repeat the registry's reasons. `credential`
  // names the kind of credential, not its value.
  EXPECT_EQ(
      answer,
      R"({"id":"pub-9","name":"com.test.pub","version":"1.0.0","state":"LISTED",)"
      R"("reasons":["big_file (Runtime/a.cs): large","note: ok"],)"
      R"("warnings":["vpm_dependencies (vpmDependencies): `vpmDependencies` is renamed to `kivDependencies` in the packed manifest","big_file (Runtime/a.cs): large","note: ok"],)"
      R"("credential":"apiKey"})");
  // Exactly these two: a publish that succeeds sends no abort, and a package with its own author
  // needs no `Me`.
  EXPECT_EQ(registry.operations(), (std::vector<std::string>{"BeginPublish", "CompletePublish"}));
  EXPECT_EQ(registry.calls()[0].header("Authorization"), "Bearer " + std::string(kKey));
  // What the store got is the package: its package.json is the one announced.
  testing::write_file(work / "got.zip", *store.stored("/up"));
  // `unzip -p` writes the bare bytes of the entry to standard output, so the comparison below is
  // byte for byte.
  auto r = testing::run_process(
      {"/bin/sh", "-c", "unzip -p " + quoted((work / "got.zip").string()) + " package.json"},
      testing::inherited_environment());
  auto begin = json::parse(registry.calls()[0].body);
  ASSERT_TRUE(begin);
  // The manifest is announced as a string holding the text, not as a nested object; that is why it
  // can be compared with the file exactly.
  EXPECT_EQ((*begin)[0].find("input")->find("manifest")->as_string(), r.out);
  EXPECT_TRUE(empty_dir(tmp.path()));
  for (const auto& rec : logs.records()) EXPECT_EQ(rec.line.find(kKey), std::string::npos);
}

TEST_F(KivPublish, FailuresLeaveNothingBehindAndNeitherKeyNorSessionSendsNothing) {
  // The log is a second witness: if the file is still absent after a refused publish, no request
  // arrived.
  registry.log_to(work / "registry.log");
  const std::string args = fmt::format(R"({{"dir":"{}"}})", make_package().string());
  const auto none = run("kiv_publish_package", args);
  // A rejected command answers with a JSON string, so the quotes belong to the expected text.
  EXPECT_EQ(
      none,
      (std::pair<bool, std::string>{
          false, R"("sign in, or create an API key with the kiv_publish scope in Settings")"}));
  EXPECT_FALSE(fs::exists(work / "registry.log"));

  // Signed in, no key: the session goes; a failed upload still leaves TMPDIR empty.
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "ovl_session", 1924992000, "ana", {}, true};
  registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub-1", store.url("/up?sig=s"))});
  store.script("/up", {PutAnswer::fail(403, "expired")});
  const auto failed = run("kiv_publish_package", args);
  // The registry handed out `/up?sig=s`, but the error names only `/up`: the signed query stays
  // out of what the user sees.
  EXPECT_EQ(failed, (std::pair<bool, std::string>{
                        false, "\"" + store.url("/up") + ": HTTP 403: expired\""}));
  EXPECT_EQ(registry.calls()[0].header("Authorization"), "Bearer ovl_session");
  // Once a publish has begun, a failed upload is followed by an abort in place of the completion.
  // No answer is scripted for the abort, and the error reported is still that of the upload.
  EXPECT_EQ(registry.operations(), (std::vector<std::string>{"BeginPublish", "AbortPublish"}));
  EXPECT_TRUE(empty_dir(tmp.path()));
}

TEST_F(KivPublish, TheStoredKeyComesBeforeTheSessionAndABlankEnvironmentKeyIsSentAsItIs) {
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "ovl_session", 1924992000, "ana", {}, true};
  const std::string args = fmt::format(R"({{"dir":"{}"}})", make_package().string());
  ASSERT_TRUE(store_cli_key(std::string(kKey)));
  registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub-k", store.url("/k"))});
  registry.script("CompletePublish",
                  {GraphQlAnswer::complete("pub-k", "com.test.pub", "1.0.0", "pending")});
  const auto stored = run("kiv_publish_package", args);
  ASSERT_TRUE(stored.first) << stored.second;
  // A key from the keyring is reported as `apiKey`, just like one from the environment.
  EXPECT_NE(stored.second.find(R"("credential":"apiKey")"), std::string::npos);
  EXPECT_EQ(registry.calls()[0].header("Authorization"), "Bearer " + std::string(kKey));

  // A key of blanks in the environment is used unchanged, and the registry's refusal is final.
  ScopedEnv blank{"KIV_API_KEY", "   "};
  registry.script("BeginPublish", {{401, "no"}});
  // The stored key and the session are both still there, so exactly one more call proves that a
  // 401 does not fall back to either.
  const std::size_t before = registry.calls().size();
  EXPECT_EQ(
      run("kiv_publish_package", args),
      (std::pair<bool, std::string>{false, "\"the registry rejected the credential (401)\""}));
  const auto calls = registry.calls();
  ASSERT_EQ(calls.size(), before + 1);
  // Sent as "Bearer" and the blanks, which HTTP takes as trailing white space of the value.
  EXPECT_EQ(calls.back().header("Authorization"), "Bearer");
  EXPECT_TRUE(empty_dir(tmp.path()));
}

TEST_F(KivPublish, TemplatePublishChecksTheVersionFirstAndNamesTheAuthor) {
  ScopedEnv key{"KIV_API_KEY", std::string(kKey).c_str()};
  // Given to calls that must be refused before anything is built; being called is itself a test
  // failure.
  const BuildTemplatePackage never = [](auto&&...) -> std::expected<BuiltPackage, std::string> {
    ADD_FAILURE() << "built";
    return std::unexpected(std::string("no"));
  };
  // Build metadata, a missing patch number and no number at all. None of them reaches the
  // registry, not even for `Me`.
  for (std::string_view bad : {"1.0.0+b", "1.0", "x"}) {
    auto r = kiv_template_publish(*state, load_publish_context, never, "com.test.tpl", bad, "MIT");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("`{}` is not a version (semver, no build metadata)", bad));
  }
  EXPECT_TRUE(registry.calls().empty());

  // Scripted once but asked twice: by the refused id just below and by the real publish further
  // down.
  registry.script("Me", {GraphQlAnswer::me("usr_42", std::nullopt)});
  auto bad_id = kiv_template_publish(*state, load_publish_context, never, "../x", "1.0.0", "MIT");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "`../x` is not a template id");

  // A Me answer without a handle: the id is the author. The stand-in builder packs a package
  // whose package.json carries what it was given.
  registry.script("BeginPublish", {GraphQlAnswer::begin_single("pub-t", store.url("/t"))});
  registry.script("CompletePublish",
                  {GraphQlAnswer::complete("pub-t", "com.test.tpl", "2.0.0", "pending")});
  fs::path seen_dir;
  // Only version, author and license come from the caller. The folder it is given is kept in
  // `seen_dir` for the check after the publish, and need not exist, since this builder never reads
  // it.
  const BuildTemplatePackage build =
      [&](const ::kiv::KivContext&, const fs::path& dir, const fs::path& out,
          const AuthorInfo& author) -> std::expected<BuiltPackage, std::string> {
    seen_dir = dir;
    const fs::path root = out / "layout";
    fs::create_directories(root);
    testing::write_file(
        root / "package.json",
        fmt::format(R"({{"name":"com.test.tpl","version":"{}","displayName":"T","description":"d",)"
                    R"("unity":"2022.3","kivType":"template","type":"template",)"
                    R"("author":{{"name":"{}"}},"license":"{}"}})",
                    author.version, author.author_name, author.license));
    testing::write_file(root / "package.json.meta", "guid: 1\n");
    // The real packer runs here, so the publish handles a true archive and the manifest text that
    // belongs to it.
    auto packed = ::kiv::pack_package(root, out);
    if (!packed) return std::unexpected(packed.error().message());
    return BuiltPackage{packed->path, packed->manifest_text, packed->warnings};
  };
  auto r =
      kiv_template_publish(*state, load_publish_context, build, "com.test.tpl", "2.0.0", "MIT");
  ASSERT_TRUE(r) << r.error();
  // The template's folder follows from KIV_HOME and the id.
  EXPECT_EQ(seen_dir, home / "kiv" / "templates" / "com.test.tpl");
  // The first `Me` belongs to the refused `../x`: the author is looked up before the id is
  // checked, but after the version.
  EXPECT_EQ(registry.operations(),
            (std::vector<std::string>{"Me", "Me", "BeginPublish", "CompletePublish"}));
  testing::write_file(work / "t.zip", *store.stored("/t"));
  auto author = testing::run_process(
      {"/bin/sh", "-c",
       "unzip -p " + quoted((work / "t.zip").string()) + " package.json | jq -r .author.name"},
      testing::inherited_environment());
  // `jq -r` prints the bare string and ends it with a newline.
  EXPECT_EQ(author.out, "usr_42\n");
  EXPECT_EQ(r->to_json().find("state")->as_string(), "pending");
  EXPECT_TRUE(empty_dir(tmp.path()));
}

TEST_F(KivPublish, TheApiKeyIsStoredTrimmedAndOnlyItsPrefixShown) {
  EXPECT_EQ(run("kiv_cli_key_status", "{}").second, R"({"stored":false,"prefix":null})");
  // The status reads the keyring only, whatever KIV_API_KEY says.
  {
    ScopedEnv key{"KIV_API_KEY", "from-env"};
    EXPECT_EQ(run("kiv_cli_key_status", "{}").second, R"({"stored":false,"prefix":null})");
  }
  // Eleven characters remain after trimming, and the status shows the first eight of them.
  EXPECT_EQ(run("store_kiv_cli_key", R"({"key":"  abcdefghijk  "})"),
            (std::pair<bool, std::string>{true, R"({"stored":true,"prefix":"abcdefgh"})"}));
  EXPECT_EQ(SecretService::lookup("kiv", "api_key"), "abcdefghijk");
  EXPECT_EQ(logs.find("stored an API key for kiv in the OS keyring").size(), 1u);

  EXPECT_EQ(run("store_kiv_cli_key", R"({"key":"   "})"),
            (std::pair<bool, std::string>{false, R"("The key is empty.")"}));
  // A refused blank key must leave the earlier one in place.
  EXPECT_EQ(SecretService::lookup("kiv", "api_key"), "abcdefghijk");

  // The prefix is counted in characters, not bytes: eight characters here take 15 bytes, and a cut
  // after eight bytes would leave only `ключ`.
  EXPECT_EQ(store_cli_key("ключ-ключ-ключ"), (CliKeyStatus{true, "ключ-клю"}));

  // Written past store_cli_key, so nothing trims it: a blank entry in the keyring has to read as
  // no key.
  ASSERT_TRUE(SecretService::store("kiv", "api_key", " \t "));
  EXPECT_EQ(kiv_cli_key_status(), CliKeyStatus{});
  // With the keyring switched off, the status quietly says that nothing is stored, while storing
  // is refused with a message.
  for (const char* off : {"1", "yes"}) {
    ScopedEnv no{"KIV_NO_KEYRING", off};
    EXPECT_EQ(run("kiv_cli_key_status", "{}").second, R"({"stored":false,"prefix":null})");
    EXPECT_EQ(run("store_kiv_cli_key", R"({"key":"k2"})"),
              (std::pair<bool, std::string>{
                  false, R"("KIV_NO_KEYRING is set, so the OS keyring is not used")"}));
  }
  // Being set is not enough to switch the keyring off; `0` leaves it in use.
  for (const char* on : {"0", ""}) {
    ScopedEnv no{"KIV_NO_KEYRING", on};
    EXPECT_EQ(store_cli_key(std::string(kKey)), (CliKeyStatus{true, "ovk_test"}));
  }
  for (const auto& rec : logs.records()) {
    EXPECT_EQ(rec.line.find("abcdefghijk"), std::string::npos);
    EXPECT_EQ(rec.line.find(kKey), std::string::npos);
  }
}

// The keyring's commands wait on the keyring's own program: while it does not answer, the
// light commands of the quick lane (here a lane of one thread) still do.
TEST_F(KivPublish, AKeyringThatDoesNotAnswerHoldsNoThreadOfTheQuickLane) {
  using namespace std::chrono_literals;
  // With a single thread in the quick lane, one command blocked there would hold up all that
  // follow.
  testing::FakeApp lean(1);
  testing::manage_state(lean, {{"PELLIX__KIV__REGISTRY_URL", registry.base_url() + "/"}});
  // A stopped process keeps its bus connection, so callers wait for an answer instead of getting
  // an error straight away.
  ASSERT_EQ(::kill(keyring->pid(), SIGSTOP), 0);
  // Wakes the daemon even if the test leaves early. Declared after `lean`, it runs before that app
  // is torn down with commands still waiting. A second SIGCONT does no harm to a running process.
  struct Resume {
    int pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{keyring->pid()};
  std::vector<std::future<std::pair<bool, std::string>>> waiting;
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"kiv_cli_key_status", "{}"},
                                                        {"store_kiv_cli_key", R"({"key":"k"})"},
                                                        {"kiv_prefs", "{}"},
                                                        {"accelerator_admin_password", "{}"}}) {
    waiting.push_back(testing::start_command(lean, name, args));
  }
  // Had one of the four taken the only thread, this would wait out its 60 seconds.
  const auto light = testing::run_command(lean, "list_custom_games", "{}", 60s);
  EXPECT_EQ(light, (std::pair<bool, std::string>{true, "[]"}));
  // A poll without waiting: the four are still pending, so the light command was answered during
  // the stall and not after it.
  for (auto& w : waiting) EXPECT_NE(w.wait_for(0s), std::future_status::ready);
  ::kill(keyring->pid(), SIGCONT);
  // Only that each command comes to an end is checked, not what it answers.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(90s), std::future_status::ready);
}

}  // namespace
}  // namespace orvane::kiv
