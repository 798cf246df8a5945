// The launch options of a game's profile: read, stored in settings.json when they differ from
// the profile's own values, removed again when they equal them.
#include <gtest/gtest.h>

#include "game/launch_options.hpp"
#include "quarn-core/state/install_state.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using orvane::testing::json_text;
using orvane::testing::LibraryTest;
using orvane::testing::read_file;

namespace {

class LaunchOptionsTest : public LibraryTest {
 protected:
  void SetUp() override {
    const auto dir = install("g", "G");
    quarn::InstallState s;
    s.version = "1.0.0";
    s.game_id = "g";
    s.config.launch = {
        {"win", "Windows", quarn::Platform::windows, "G.exe", {"-w"}, {}, {}},
        {"play", "Play", quarn::Platform::linux, "bin/g", {"-a", "-b"}, {{"K", "v"}}, "data"},
        {"vr", "VR", quarn::Platform::linux, "bin/g", {"--vr"}, {}, {}},
    };
    ASSERT_TRUE(
        quarn::write_install_state(quarn::new_installation(dir, quarn::Platform::linux), s));
  }

  std::string saved_overrides() {
    if (!fs::exists(orvane::core::resolve_settings_path())) return "absent";
    const auto v = json::parse(read_file(orvane::core::resolve_settings_path())).value();
    const auto* o = v.find("launch_overrides");
    return o ? json::to_compact(*o) : "absent";
  }

  static constexpr const char* kPlay =
      R"({"args":["-a","-b"],"env":{"K":"v"},"working_dir":"data","executable":"bin/g"})";
};

}  // namespace

TEST_F(LaunchOptionsTest, StoredOnlyWhileTheyDifferFromTheProfile) {
  const std::string untouched =
      std::string(R"({"values":)") + kPlay + R"(,"defaults":)" + kPlay + R"(,"customized":false})";
  EXPECT_EQ(call("get_launch_options", R"({"gameId":"g","profileId":"play"})").json, untouched);

  struct Case {
    const char* options;
    const char* stored;  // the game's entry in settings.json, as written
  } changes[] = {
      // One env value, the order of two arguments, an empty working folder (not an absent one).
      {R"({"args":["-a","-b"],"env":{"K":"w"},"working_dir":"data","executable":"bin/g"})",
       R"({"play":{"args":["-a","-b"],"env":{"K":"w"},"working_dir":"data","executable":"bin/g"}})"},
      {R"({"args":["-b","-a"],"env":{"K":"v"},"working_dir":"data","executable":"bin/g"})",
       R"({"play":{"args":["-b","-a"],"env":{"K":"v"},"working_dir":"data","executable":"bin/g"}})"},
      {R"({"args":["-a","-b"],"env":{"K":"v"},"working_dir":"","executable":"bin/g"})",
       R"({"play":{"args":["-a","-b"],"env":{"K":"v"},"working_dir":"","executable":"bin/g"}})"},
      // The older name of the arguments; absent fields are left out, never null.
      {R"({"extra_args":["--x"],"working_dir":null})", R"({"play":{"args":["--x"],"env":{}}})"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.options);
    const auto set =
        call("set_launch_options",
             std::string(R"({"gameId":"g","profileId":"play","options":)") + c.options + "}");
    ASSERT_TRUE(set.ok) << set.json;
    const std::string values = json::to_compact(*json::parse(c.stored).value().find("play"));
    EXPECT_EQ(set.json, std::string(R"({"values":)") + values + R"(,"defaults":)" + kPlay +
                            R"(,"customized":true})");
    EXPECT_EQ(saved_overrides(), std::string(R"({"g":)") + c.stored + "}");
    EXPECT_EQ(call("get_launch_options", R"({"gameId":"g","profileId":"play"})").json, set.json);
  }

  // Back to the profile's own values: the entry goes, and with it the game's key.
  const auto reset =
      call("set_launch_options",
           std::string(R"({"gameId":"g","profileId":"play","options":)") + kPlay + "}");
  EXPECT_EQ(reset.json, untouched);
  EXPECT_EQ(saved_overrides(), "{}");
}

TEST_F(LaunchOptionsTest, DefaultsOfOtherProfilesAndGames) {
  // A profile the game does not offer for linux takes the first linux profile's values.
  EXPECT_EQ(
      call("get_launch_options", R"({"gameId":"g","profileId":"win"})").json,
      std::string(R"({"values":)") + kPlay + R"(,"defaults":)" + kPlay + R"(,"customized":false})");
  // No profile at all: empty defaults, and the "custom" options stored as they are.
  const auto set =
      call("set_launch_options",
           R"({"gameId":"loose","profileId":"custom","options":{"executable":"/opt/run.sh"}})");
  EXPECT_EQ(set.json, R"({"values":{"args":[],"env":{},"executable":"/opt/run.sh"},)"
                      R"("defaults":{"args":[],"env":{}},"customized":true})");
  EXPECT_EQ(call("get_launch_options", R"({"gameId":"loose","profileId":"custom"})").json,
            set.json);
}

TEST_F(LaunchOptionsTest, UnreadableOptionsAreRefused) {
  // The older name beside the newer one is the same field given twice.
  const auto both =
      call("set_launch_options",
           R"({"gameId":"g","profileId":"play","options":{"args":[],"extra_args":["x"]}})");
  EXPECT_NE(both.json.find("duplicate field `args`"), std::string::npos) << both.json;
  // The same key twice never reaches a command: the message itself is refused when read.
  EXPECT_NE(json::parse(R"({"options":{"args":[],"args":["x"]}})")
                .error()
                .text()
                .find("duplicate field `args`"),
            std::string::npos);
  EXPECT_FALSE(
      call("set_launch_options", R"({"gameId":"g","profileId":"play","options":{"env":[]}})").ok);
  EXPECT_FALSE(call("set_launch_options", R"({"gameId":"g","profileId":"play"})").ok);
  EXPECT_EQ(saved_overrides(), "absent") << "nothing was saved";
}
