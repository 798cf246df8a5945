// User-added games: the checks and tidying of the input, and the four commands.
#include <gtest/gtest.h>

#include <regex>

#include "apps/custom_games.hpp"
#include "platform/text/utf8.hpp"
#include "tests/library_fixture.hpp"

namespace fs = std::filesystem;
namespace apps = orvane::apps;
namespace core = orvane::core;
using orvane::testing::json_text;
using orvane::testing::LibraryTest;

namespace {

class CustomGames : public LibraryTest {
 protected:
  void SetUp() override {
    fs::create_directories(home / "bin/work");
    for (const char* name : {"run.sh", "archive.tar.gz", ".tool"})
      orvane::testing::write_file(home / "bin" / name, "#!/bin/sh\n");
  }
  std::string exe(std::string_view name = "run.sh") const { return (home / "bin" / name).string(); }
  apps::CustomGameInput input(std::string executable, std::string name = "Game") const {
    return {std::move(name), std::move(executable), {}, std::nullopt, {}};
  }
};

}  // namespace

TEST_F(CustomGames, TheInputIsCheckedAndTidied) {
  struct Case {
    apps::CustomGameInput in;
    std::string expected;  // the error, or "name:<stored name>"
  } cases[] = {
      {input("  "), "Choose an executable"},
      {input("bin/run.sh"), "bin/run.sh is not an absolute path"},
      {input(exe("missing")), exe("missing") + " does not exist"},
      {input((home / "bin").string()), (home / "bin").string() + " does not exist"},
      {input(" " + exe() + " ", " "), "name:run"},
      {input(exe("archive.tar.gz"), ""), "name:archive.tar"},
      {input(exe(".tool"), ""), "name:.tool"},
      {{"Game", exe(), {}, std::string("/nowhere"), {}},
       "Working directory /nowhere does not exist"},
  };
  for (const auto& c : cases) {
    auto got = apps::build_custom_game(c.in, "custom-0000000000000001");
    EXPECT_EQ(got ? "name:" + got->name : got.error(), c.expected) << c.in.executable;
    if (got) {
      EXPECT_EQ(got->executable.string(), orvane::platform::text::trim(c.in.executable));
    }
  }

  const auto cwd = fs::current_path();
  fs::current_path(home.path());
  auto tidy = apps::build_custom_game(
      {" Game ", exe(), {"--a", "  ", " --b "}, std::string("bin/work"), {{"A", ""}, {" ", "x"}}},
      "custom-0000000000000002");
  ASSERT_TRUE(tidy) << tidy.error();
  EXPECT_EQ(tidy->name, "Game");
  EXPECT_EQ(tidy->args, (std::vector<std::string>{"--a", "--b"}));
  EXPECT_EQ(tidy->working_dir, fs::path("bin/work")) << "a relative folder that exists is kept";
  EXPECT_EQ(tidy->env, (std::map<std::string, std::string>{{"A", ""}}));
  fs::current_path(cwd);
  auto blank_dir = apps::build_custom_game({"Game", exe(), {}, std::string(" "), {}}, "id");
  ASSERT_TRUE(blank_dir);
  EXPECT_EQ(blank_dir->working_dir, std::nullopt);
}

TEST_F(CustomGames, AddUpdateRemoveAndList) {
  auto a =
      call("add_custom_game", R"({"game":{"name":"First","executable":)" + json_text(exe()) + "}}");
  ASSERT_TRUE(a.ok) << a.json;
  auto b = call("add_custom_game",
                R"({"game":["",)" + json_text(exe("archive.tar.gz")) + R"(,["-x"]]})");
  ASSERT_TRUE(b.ok) << b.json;
  const auto first = state->settings.lock()->custom_games.at(0);
  const auto second = state->settings.lock()->custom_games.at(1);
  const std::regex id("custom-[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(first.id, id)) << first.id;
  EXPECT_TRUE(std::regex_match(second.id, id)) << second.id;
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(a.json, R"({"id":")" + first.id + R"(","name":"First","executable":)" +
                        json_text(exe()) + R"(,"args":[],"env":{}})");

  auto edited = call("update_custom_game", R"({"id":")" + first.id +
                                               R"(","game":{"name":"Renamed","executable":)" +
                                               json_text(exe()) + "}}");
  ASSERT_TRUE(edited.ok) << edited.json;
  EXPECT_EQ(state->settings.lock()->custom_games.at(0).name, "Renamed") << "kept its place";
  EXPECT_TRUE(call("list_custom_games")
                  .json.starts_with(R"([{"id":")" + first.id + R"(","name":"Renamed")"));
  EXPECT_EQ(core::load_settings().custom_games, state->settings.lock()->custom_games);

  // A bad executable is reported before an unknown id.
  EXPECT_EQ(
      call("update_custom_game", R"({"id":"custom-x","game":{"name":"","executable":"rel"}})").json,
      json_text("rel is not an absolute path"));
  EXPECT_EQ(call("update_custom_game",
                 R"({"id":"custom-x","game":{"name":"","executable":)" + json_text(exe()) + "}}")
                .json,
            json_text("No custom game with id custom-x"));
  auto missing = call("add_custom_game", R"({"game":{"executable":"/x"}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("missing field `name`"), std::string::npos) << missing.json;

  EXPECT_EQ(call("remove_custom_game", R"({"id":")" + first.id + R"("})").json, "null");
  auto twice = call("remove_custom_game", R"({"id":")" + first.id + R"("})");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.json, json_text("No custom game with id " + first.id));
  ASSERT_EQ(core::load_settings().custom_games.size(), 1u);
  EXPECT_EQ(core::load_settings().custom_games[0].name, "archive.tar");
}
