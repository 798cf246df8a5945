#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/api_endpoint.hpp"
#include "config/app_config.hpp"
#include "config/build_info.hpp"
#include "config/config_view.hpp"
#include "config/date_locale.hpp"
#include "platform/json/serialize.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace cfg = orvane::config;
namespace logs = orvane::platform::log;
using orvane::testing::LogCapture;
using orvane::testing::ScopedEnv;

namespace {

using Env = std::vector<cfg::EnvVar>;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kTarget = "orvane::config";
constexpr std::string_view kLoaded =
    "launcher config loaded from built-in defaults + environment overrides";
constexpr std::string_view kLoadedPlain =
    "launcher config loaded from built-in defaults (no PELLIX__* environment overrides)";
constexpr std::string_view kFailed = "failed to load config - using built-in defaults";

struct LoadCase {
  std::string name;
  Env env;
  std::function<void(cfg::AppConfig&)> change;  // what differs from the built-in configuration
  std::string overrides;                        // the logged list; empty for no overrides
};

}  // namespace

TEST(LoadAppConfig, EnvironmentOverrides) {
  auto nothing = [](cfg::AppConfig&) {};

  const std::vector<LoadCase> cases = {
      {"no variables", {}, nothing, ""},
      {"base url loses trailing slashes, sign-in follows it",
       {{"PELLIX__API__BASE_URL", "https://dev.orvane.test///"}},
       [](cfg::AppConfig& c) {
         c.api = {"https://dev.orvane.test", "https://dev.orvane.test/v1/auth/login"};
       },
       R"(["PELLIX__API__BASE_URL"])"},
      {"sign-in url alone is kept as given",
       {{"PELLIX__API__AUTH_URL", "https://login.orvane.test/start/"}},
       [](cfg::AppConfig& c) { c.api.auth_url = "https://login.orvane.test/start/"; },
       R"(["PELLIX__API__AUTH_URL"])"},
      {"lower-case name applies but is no listed override",
       {{"pellix__content__branch", "beta"}},
       [](cfg::AppConfig& c) { c.content.branch = "beta"; },
       ""},
      {"mixed-case name",
       {{"Pellix__Kiv__Registry_Url", "https://kiv.test"}},
       [](cfg::AppConfig& c) { c.kiv.registry_url = "https://kiv.test"; },
       ""},
      {"value that is not UTF-8 is skipped and not listed",
       {{"PELLIX__CONTENT__BRANCH", "be\xfft\xe0"}},
       nothing,
       ""},
      {"name that is not UTF-8 is skipped and not listed",
       {{"PELLIX__CONTENT__BRANCH\xff", "beta"},
        {"PELLIX__UI__PATCH_NOTES_URL", "https://n.test/\xc3("}},
       nothing,
       ""},
      {"a good override is listed beside a skipped one",
       {{"PELLIX__UI__PATCH_NOTES_URL", "\xed\xa0\x80"}, {"PELLIX__CONTENT__BRANCH", "beta"}},
       [](cfg::AppConfig& c) { c.content.branch = "beta"; },
       R"(["PELLIX__CONTENT__BRANCH"])"},
      {"registry url loses its slash",
       {{"PELLIX__KIV__REGISTRY_URL", "https://kiv.test/"}},
       [](cfg::AppConfig& c) { c.kiv.registry_url = "https://kiv.test"; },
       R"(["PELLIX__KIV__REGISTRY_URL"])"},
      {"the registry's public key is a setting",
       {{"PELLIX__KIV__REGISTRY_PUBLIC_KEY", "RWQkeyFromTheEnvironment"}},
       [](cfg::AppConfig& c) { c.kiv.registry_public_key = "RWQkeyFromTheEnvironment"; },
       R"(["PELLIX__KIV__REGISTRY_PUBLIC_KEY"])"},
      {"the Unity release service is a setting and loses its slash",
       {{"PELLIX__KIV__UNITY_RELEASE_URL", "http://127.0.0.1:9/"}},
       [](cfg::AppConfig& c) { c.kiv.unity_release_url = "http://127.0.0.1:9"; },
       R"(["PELLIX__KIV__UNITY_RELEASE_URL"])"},
      {"game id and patch notes",
       {{"PELLIX__UI__PATCH_NOTES_URL", "https://notes.test/x"},
        {"PELLIX__CONTENT__GAME_ID", "abcdefghijklmnopqrstu"}},
       [](cfg::AppConfig& c) {
         c.ui.patch_notes_url = "https://notes.test/x";
         c.content.game_id = "abcdefghijklmnopqrstu";
       },
       R"(["PELLIX__CONTENT__GAME_ID", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {"unknown key changes nothing but counts",
       {{"PELLIX__CHAT__API_URL", "https://chat.test"}},
       nothing,
       R"(["PELLIX__CHAT__API_URL"])"},
      {"a key inside api wins over api itself, whatever the listing order",
       {{"PELLIX__API__BASE_URL", "https://y.test"}, {"PELLIX__API", "https://x.test"}},
       [](cfg::AppConfig& c) {
         c.api = {"https://y.test", "https://y.test/v1/auth/login"};
       },
       R"(["PELLIX__API", "PELLIX__API__BASE_URL"])"},
      {"other variables are not overrides",
       {{"PELLIX_API__BASE_URL", "https://z.test"}, {"HOME", "/root"}},
       nothing,
       ""},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    LogCapture capture;
    const cfg::AppConfig got = cfg::load_app_config(tc.env);

    cfg::AppConfig want = cfg::builtin_app_config();
    tc.change(want);
    EXPECT_EQ(got, want) << cfg::debug_string(got);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << capture.dump();
    EXPECT_EQ(records[0].level, logs::Level::info);
    EXPECT_EQ(records[0].target, kTarget);
    // The exact field list: the finished base URL and the names, no environment value.
    if (tc.overrides.empty()) {
      EXPECT_EQ(records[0].message, kLoadedPlain);
      EXPECT_EQ(records[0].fields, (Fields{{"api_base_url", want.api.base_url}}));
    } else {
      EXPECT_EQ(records[0].message, kLoaded);
      EXPECT_EQ(records[0].fields,
                (Fields{{"api_base_url", want.api.base_url}, {"overrides", tc.overrides}}));
    }
  }
}

// Text fields keep the variable's text exactly; only the switch interprets it.
TEST(LoadAppConfig, TextKeepsItsFormAndTheSwitchReadsIt) {
  for (std::string_view v : {"007", "1.50", "+5", "-0", "1e3", "TRUE", "off", ""}) {
    const Env env{{"PELLIX__CONTENT__BRANCH", std::string(v)}};
    EXPECT_EQ(cfg::load_app_config(env).content.branch, v);
  }

  const std::pair<std::string_view, bool> switches[] = {
      {"off", false}, {"0", false},   {"YES", true}, {"False", false}, {"On", true},
      {"no", false},  {"0.0", false}, {"-2", true},  {"+1", true},     {"1.5e2", true},
  };
  for (const auto& [v, want] : switches) {
    const Env env{{"PELLIX__REQUIRE_LOGIN", std::string(v)}};
    EXPECT_EQ(cfg::load_app_config(env).require_login, want) << v;
  }
}

TEST(LoadAppConfig, AnyFailureFallsBackToBuiltInsAndLogsNoValue) {
  // A valid override rides along in every case: it must not survive the failure either.
  const cfg::EnvVar valid{"PELLIX__UI__PATCH_NOTES_URL", "https://u:hunter2-SECRET@notes.test/"};
  struct Case {
    Env env;
    std::string error;
    std::string overrides;
  };
  const std::vector<Case> cases = {
      {{{"PELLIX__REQUIRE_LOGIN", "maybe"}, valid},
       "invalid value for key `require_login`: expected a boolean",
       R"(["PELLIX__REQUIRE_LOGIN", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{{"PELLIX__API", "https://token-SECRET.test"}, valid},
       "invalid type for key `api`: expected a table",
       R"(["PELLIX__API", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{valid,
        {"PELLIX__API__AUTH_URL", "https://auth-SECRET.test"},
        {"PELLIX__API", "https://token-SECRET.test"}},
       "missing key `api.base_url`",
       R"(["PELLIX__API", "PELLIX__API__AUTH_URL", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{{"PELLIX__REQUIRE_LOGIN__WHEN", "always-SECRET"}, valid},
       "invalid type for key `require_login`: expected a boolean",
       R"(["PELLIX__REQUIRE_LOGIN__WHEN", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{{"pellix__content__branch__x", "nested-SECRET"}, valid},
       "invalid type for key `content.branch`: expected a string",
       R"(["PELLIX__UI__PATCH_NOTES_URL"])"},
      // Endpoints that name no host would give every store API call nothing to connect to.
      {{{"PELLIX__API__BASE_URL", "http:nohost-SECRET"}, valid},
       "invalid value for key `api.base_url`: an http:// or https:// URL with a host is expected",
       R"(["PELLIX__API__BASE_URL", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{{"PELLIX__API__BASE_URL", "///"}, valid},
       "invalid value for key `api.base_url`: an http:// or https:// URL with a host is expected",
       R"(["PELLIX__API__BASE_URL", "PELLIX__UI__PATCH_NOTES_URL"])"},
      {{{"PELLIX__API__AUTH_URL", "file:///login-SECRET"}, valid},
       "invalid value for key `api.auth_url`: an http:// or https:// URL with a host is expected",
       R"(["PELLIX__API__AUTH_URL", "PELLIX__UI__PATCH_NOTES_URL"])"},
  };

  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.error);
    LogCapture capture;
    EXPECT_EQ(cfg::load_app_config(tc.env), cfg::builtin_app_config());

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << capture.dump();
    EXPECT_EQ(records[0].level, logs::Level::warn);
    EXPECT_EQ(records[0].target, kTarget);
    EXPECT_EQ(records[0].message, kFailed);
    EXPECT_EQ(records[0].fields, (Fields{{"e", tc.error}, {"env_overrides", tc.overrides}}));
    for (const auto& [name, value] : tc.env) {
      EXPECT_EQ(records[0].line.find(value), std::string::npos) << value;
    }
  }
}

TEST(LoadAppConfig, ReadsTheProcessEnvironment) {
  ScopedEnv upper("PELLIX__CONTENT__BRANCH", "from-env");
  ScopedEnv lower("pellix__ui__patch_notes_url", "https://notes.test");
  LogCapture capture;

  const cfg::AppConfig c = cfg::load_app_config();
  EXPECT_EQ(c.content.branch, "from-env");
  EXPECT_EQ(c.ui.patch_notes_url, "https://notes.test");

  const auto names = cfg::collect_override_names();
  EXPECT_NE(std::ranges::find(names, "PELLIX__CONTENT__BRANCH"), names.end());
  EXPECT_EQ(std::ranges::find(names, "pellix__ui__patch_notes_url"), names.end());
  EXPECT_EQ(capture.find(kLoaded).size(), 1u) << capture.dump();
}

TEST(AppConfig, BuiltInsAndDebugForm) {
  cfg::AppConfig c = cfg::builtin_app_config();
  EXPECT_EQ(c.content.game_id.size(), 21u);
  EXPECT_TRUE(std::ranges::all_of(c.content.game_id,
                                  [](unsigned char ch) { return std::isalnum(ch) != 0; }));
  EXPECT_EQ(cfg::debug_string(c),
            "AppConfig { api: ApiConfig { base_url: \"https://api.orvane.com\", auth_url: "
            "\"https://api.orvane.com/v1/auth/login\" }, content: ContentConfig { game_id: "
            "\"pellixV7qK2mZr8Xw3NtA\", branch: \"main\" }, kiv: KivConfig { registry_url: "
            "\"https://packages.orvane.com\" }, ui: UiConfig { patch_notes_url: "
            "\"https://orvane.com/pellix/patch-notes\" }, app_version: \"0.6.37\", git_hash: "
            "\"" ORVANE_GIT_HASH "\", git_dirty: " +
                std::string(ORVANE_GIT_DIRTY ? "true" : "false") +
                ", build_date: \"" ORVANE_BUILD_DATE "\", require_login: true }");

  c.content.branch = "a\"b\\c\n\x1b\xc3\xa9'";
  c.require_login = false;
  const std::string form = cfg::debug_string(c);
  EXPECT_NE(form.find(R"(branch: "a\"b\\c\n\u{1b}é'" })"), std::string::npos) << form;
  EXPECT_TRUE(form.ends_with("require_login: false }")) << form;
}

// The commit and the day are the build's own, not constants: the hash names a commit of this
// checkout and the day is a real one, no later than today.
TEST(AppConfig, BuildInformationComesFromTheBuild) {
  const cfg::AppConfig c = cfg::builtin_app_config();
  EXPECT_EQ(c.app_version, "0.6.37");
  ASSERT_EQ(c.git_hash.size(), 7u) << c.git_hash;
  const auto found = orvane::testing::run_process(
      {"/usr/bin/git", "-C", ORVANE_SOURCE_DIR, "cat-file", "-e", c.git_hash + "^{commit}"},
      {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}});
  EXPECT_EQ(found.exit_code, 0) << c.git_hash << " is no commit of this checkout: " << found.err;
  ASSERT_EQ(c.build_date.size(), 10u);
  std::tm tm{};
  ASSERT_NE(strptime(c.build_date.c_str(), "%Y-%m-%d", &tm), nullptr) << c.build_date;
  const std::time_t now = std::time(nullptr);
  char today[11];
  std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
  EXPECT_LE(c.build_date, std::string(today));
}

TEST(ConfigView, ShowsTheLiveEndpointAndTheLoadedBaseUrl) {
  const cfg::AppConfig loaded = cfg::builtin_app_config();
  cfg::ApiEndpoint live(loaded.api);

  cfg::ApiConfig dev = loaded.api;
  cfg::apply_dev_endpoint(dev, "http://127.0.0.1:8787//");
  live.replace(dev);

  EXPECT_EQ(orvane::platform::json::to_compact(
                cfg::build_config_view(loaded, live, loaded.api.base_url, "de-DE")),
            R"({"api":{"base_url":"http://127.0.0.1:8787",)"
            R"("auth_url":"http://127.0.0.1:8787/v1/auth/login"},)"
            R"("content":{"game_id":"pellixV7qK2mZr8Xw3NtA","branch":"main"},)"
            R"("kiv":{"registry_url":"https://packages.orvane.com"},)"
            R"("ui":{"patch_notes_url":"https://orvane.com/pellix/patch-notes"},)"
            R"("app_version":"0.6.37","git_hash":")" ORVANE_GIT_HASH R"(","git_dirty":)" +
                std::string(ORVANE_GIT_DIRTY ? "true" : "false") +
                R"(,)"
                R"("build_date":")" ORVANE_BUILD_DATE R"(","require_login":true,)"
                R"("default_api_base_url":"https://api.orvane.com","date_locale":"de-DE"})");
  EXPECT_NE(orvane::platform::json::to_compact(
                cfg::build_config_view(loaded, live, loaded.api.base_url, std::nullopt))
                .find(R"("date_locale":null})"),
            std::string::npos);
}

TEST(DateLocale, TheTimeCategoryOfTheEnvironmentAsTheCLibraryPicksIt) {
  const struct {
    Env env;
    std::optional<std::string> tag;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "en_GB"}}, "en-GB"},
      {{{"LANG", "de_AT.ISO-8859-15@euro"}}, "de-AT"},
      {{{"LANG", "es_419.UTF-8"}}, "es-419"},
      {{{"LANG", "fil_PH"}}, "fil-PH"},
      {{{"LANG", "fr"}}, "fr"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "C.utf8"}}, std::nullopt},
      {{{"LANG", "/usr/share/i18n/locales/x"}}, std::nullopt},
      {{{"LANG", "de_DEU"}}, std::nullopt},
      {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_TIME", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_TIME", ""}}, "de-DE"},
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LC_ALL", "sv_SE.UTF-8"}}, "sv-SE"},
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, std::nullopt},
      {{{"LC_ALL", ""}, {"LC_TIME", "ja_JP.UTF-8"}, {"LANG", "C"}}, "ja-JP"},
      {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANGUAGE", "de"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [name, value] : c.env) where += name + "=" + value + " ";
    EXPECT_EQ(cfg::date_locale_tag(c.env), c.tag) << where;
  }
}
