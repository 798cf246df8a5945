/*
 * Follows the kiv settings from the environment to a ready context: finding the home directory,
 * loading and saving config.json inside it, and filling in the defaults of a KivContext. The file
 * tests work in temporary directories and compare saved files byte for byte, so the layout of the
 * JSON is part of what they hold fixed. Loading tells three situations apart: a missing file is an
 * empty config, unreadable content is a Json error, and a path that cannot be read is an Io error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(kivRepoHome, FromTheEnvironment) {
  // An empty variable counts the same as one given as nullptr. KIV_HOME wins when it has text,
  // even a relative path; otherwise the directory is built under HOME, and without HOME the lookup
  // fails.
  struct Case {
    const char* kiv_home;
    const char* home;
    std::string expected;  // "!" and the error text for a failure
  } cases[] = {
      {"/k", "/h", "/k"},
      {"rel/k", "/h", "rel/k"},
      {"", "/h", "/h/.config/Orvane/kiv"},
      {nullptr, "/h", "/h/.config/Orvane/kiv"},
      {nullptr, "", "!cannot find the home directory; set KIV_HOME"},
      {"", nullptr, "!cannot find the home directory; set KIV_HOME"},
  };
  for (const auto& c : cases) {
    // Both guards are named locals so that they are still alive when kiv_home() reads the
    // environment.
    ScopedEnv k("KIV_HOME", c.kiv_home);
    ScopedEnv h("HOME", c.home);
    auto home = kiv_home();
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(home) << c.expected;
      // substr(1) drops the "!" marker and leaves the bare error text.
      EXPECT_EQ(home.error().message(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(home) << c.expected;
      EXPECT_EQ(home->string(), c.expected);
    }
  }
  EXPECT_EQ(config_path("/k"), "/k/config.json");
  EXPECT_EQ(templates_dir("/k"), "/k/templates");
  EXPECT_EQ(listings_cache_dir("/k"), "/k/cache/listings");
}

TEST(kivRepoHome, SameTextIgnoresOnlyTrailingSlashes) {
  EXPECT_TRUE(is_same_text("https://r.test//", "https://r.test"));
  // Once its slash is stripped, "/" is empty and so equals "". Letter case and further path parts
  // still count as differences.
  EXPECT_TRUE(is_same_text("/", ""));
  EXPECT_FALSE(is_same_text("https://R.test", "https://r.test"));
  EXPECT_FALSE(is_same_text("https://r.test/a", "https://r.test"));
}

TEST(kivRepoConfig, KeepsWhatOtherToolsKeep) {
  TempDir home;
  // The fixture is copied because the test saves over the file it loads.
  std::filesystem::copy_file(std::filesystem::path(KIV_FIXTURES) / "config" / "kept.in.json",
                             config_path(home.path()));
  auto config = load_config(home.path());
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_EQ(config->repositories.size(), 2u);
  EXPECT_FALSE(config->repositories[0].name);
  // Loading leaves the trailing slash on a repository URL, unlike the registry URL of a context.
  EXPECT_EQ(config->repositories[1].url, "https://s.test/");
  ASSERT_TRUE(save_config(home.path(), *config));
  EXPECT_EQ(read_file(config_path(home.path())),
            read_file(std::filesystem::path(KIV_FIXTURES) / "config" / "kept.golden.json"));
  // A header value is kept in the clear: the file is its owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat(config_path(home.path()).c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Saved again without it, it stays readable by the owner only, as it was.
  config->repositories[0].headers = {};
  ASSERT_TRUE(save_config(home.path(), *config));
  ASSERT_EQ(::stat(config_path(home.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(kivRepoConfig, RefusesWhatDoesNotRead) {
  // message is a fragment to search for, not the whole text. Columns count from 1: in the first
  // row 32 is the brace after the repeated key, and in the second 21 is the last letter of null.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"approvals": {}, "approvals": {}})", "duplicate field `approvals` at line 1 column 32"},
      {R"({"repositories": null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {"", "unexpected end of input"},
      {R"({"repositories": [{"name": "x"}]})", "missing field `url`"},
      {R"({"repositories": [[]]})", "invalid length 0"},
      {R"({"approvals": {"publishers": null}})", "invalid type: null, expected a sequence"},
      {R"({"repositories": [{"url": "u", "url": "v"}]})", "duplicate field `url`"},
      {R"({} x)", "expected end of input"},
      {R"([])", "invalid type: sequence, expected struct Config"},
  };
  for (const auto& c : cases) {
    TempDir home;
    write_file(config_path(home.path()), c.text);
    auto config = load_config(home.path());
    ASSERT_FALSE(config) << c.text;
    ASSERT_TRUE(config.error().is<KivError::Json>()) << c.text;
    const std::string shown = config.error().message();
    // Every refusal begins with the full path of the file, so the user knows which one to mend.
    EXPECT_TRUE(shown.starts_with(config_path(home.path()).string() + ": ")) << shown;
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.text << " gave " << shown;
    // Nothing beside the file was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1) << c.text;
  }
  // 127 levels of nesting read; 128 do not.
  auto nested = [](int levels) {
    // The outer object is one level, so the arrays supply the rest: nested(3) is {"x":[[]]}.
    return "{\"x\":" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  EXPECT_TRUE(parse_config(nested(127), "config.json"));
  auto deep = parse_config(nested(128), "config.json");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit"), std::string::npos);
}

TEST(kivRepoConfig, MissingFileIsEmptyAndTheFirstSaveCreatesTheHome) {
  TempDir dir;
  // Neither "a" nor "kiv" exists yet, so the save has to create both levels.
  const auto home = dir.path() / "a" / "kiv";
  auto config = load_config(home);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->repositories.empty());
  config->extra.set("launcher", orvane::platform::json::Value::object());
  ASSERT_TRUE(save_config(home, *config));
  // The key set in extra is written after the known ones, and the empty lists are written out
  // instead of being left off.
  EXPECT_EQ(read_file(config_path(home)),
            "{\n  \"repositories\": [],\n  \"approvals\": {\n    \"publishers\": [],\n    "
            "\"repositories\": []\n  },\n  \"launcher\": {}\n}\n");
  // A folder of that name cannot be read.
  TempDir other;
  // A directory in the file's place must be an Io error and not pass for a missing file, which
  // would load as an empty config.
  std::filesystem::create_directories(config_path(other.path()));
  auto io = load_config(other.path());
  ASSERT_FALSE(io);
  EXPECT_TRUE(io.error().is<KivError::Io>());
}

TEST(kivRepoContext, Defaults) {
  // The two contexts differ just in trailing slashes and must end up with the same URLs.
  const KivContext a = new_kiv_context("/h", Config{}, "https://reg.test//");
  const KivContext b = new_kiv_context("/h", Config{}, "https://reg.test");
  EXPECT_EQ(a.registry_url, "https://reg.test");
  EXPECT_EQ(default_index_url(a), "https://reg.test/kiv.json");
  EXPECT_EQ(default_index_url(a), default_index_url(b));
  ASSERT_EQ(a.trusted_keys.size(), 1u);
  EXPECT_EQ(a.trusted_keys[0].size(), 56u);
  // The default lookup is a real callable that finds nothing, so it can be called straight away,
  // while the credential and the progress reporter start out empty.
  ASSERT_TRUE(a.header_secrets);
  EXPECT_FALSE((*a.header_secrets)("https://r.test", "X"));
  EXPECT_FALSE(a.registry_credential);
  EXPECT_FALSE(a.progress);
  EXPECT_FALSE(a.offline);
  // A URL made of slashes alone is reduced to an empty string without an error.
  EXPECT_EQ(new_kiv_context("/h", Config{}, "///").registry_url, "");
}

}  // namespace
}  // namespace kiv
