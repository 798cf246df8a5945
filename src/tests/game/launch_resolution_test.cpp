// What a store-game launch resolves to: the profile chosen, the user's launch options laid over
// it, the placeholders, and the paths that must stay inside the install folder.
#include <gtest/gtest.h>

#include "game/launch_resolution.hpp"

namespace game = orvane::game;
namespace core = orvane::core;
using game::LaunchRequest;
using game::ResolvedLaunch;

namespace {

// The id also becomes the name and the program's file name, so "bin/a" in an expected result tells
// which profile was used.
quarn::LaunchProfile linux_profile(std::string id, std::vector<std::string> args = {},
                                   std::optional<std::string> working_dir = std::nullopt,
                                   std::map<std::string, std::string> env = {}) {
  // `id` is copied because it is used three times; the other arguments are used once and can be
  // moved.
  return {id,
          id,
          quarn::Platform::linux,
          "bin/" + id,
          std::move(args),
          std::move(env),
          std::move(working_dir)};
}

}  // namespace

// Each row resolves the same three profiles with another request, stored options or selection. The
// result is compared whole, so a field that leaks in from the wrong source fails the row.
TEST(LaunchResolution, TheChosenProfileAndTheOptionsOverIt) {
  // Profile "a" holds the placeholder cases: "${cache_dir}/mods" becomes "/ugc/mods", the argument
  // "${other}" goes as a whole, "$${cache_dir}" loses one dollar and stays literal, and the
  // unclosed "${cache_dir" is kept as it is. The variable GONE is dropped with its unknown value.
  const std::vector<quarn::LaunchProfile> profiles = {
      {"win", "Windows", quarn::Platform::windows, "G.exe", {"-w"}, {}, {}},
      linux_profile("a", {"-a", "${cache_dir}/mods", "${other}", "$${cache_dir}", "${cache_dir"},
                    "data", {{"K", "v"}, {"GONE", "${nope}"}}),
      linux_profile("b", {"-b"}, "${nope}"),
  };
  // The blanks around the folder are trimmed, so that the expected paths start with "/ugc".
  const quarn::LaunchVars vars = game::launch_vars_for(" /ugc \t");
  using Options = std::map<std::string, core::LaunchOverrides>;
  // Profile "a" as it stands: placeholders replaced, the unknown ones left out.
  const ResolvedLaunch first{"a",          {"-a", "/ugc/mods", "${cache_dir}", "${cache_dir"},
                             "bin/a",      "data",
                             {{"K", "v"}}, false};
  struct Case {
    const char* name;
    LaunchRequest request;
    Options options;
    std::optional<std::string> selected;
    std::optional<ResolvedLaunch> want;
  } cases[] = {
      {"the first linux profile, placeholders replaced and the unknown ones left out",
       {},
       {},
       std::nullopt,
       first},
      {"the request's profile, then its extra arguments; a working folder that yields nothing",
       {"b", {"--x"}},
       {},
       "a",
       ResolvedLaunch{"b", {"-b", "--x"}, "bin/b", std::nullopt, {}, false}},
      {"a requested windows profile falls to the selected one",
       {"win", {}},
       {},
       "b",
       ResolvedLaunch{"b", {"-b"}, "bin/b", std::nullopt, {}, false}},
      {"a selected profile that is gone falls to the first", {}, {}, "gone", first},
      {"options replace the profile's arguments, variables and folder as a whole",
       {"a", {"--x"}},
       {{"a", {{}, {{"E", "${cache_dir}"}}, std::nullopt, std::string(" \t ")}}},
       std::nullopt,
       ResolvedLaunch{"a", {"--x"}, "bin/a", std::nullopt, {{"E", "/ugc"}}, false}},
      {"an executable of the options, trimmed and never expanded",
       {"a", {}},
       {{"a", {{"-o"}, {}, "w", std::string(" ${cache_dir}/run ")}}},
       std::nullopt,
       ResolvedLaunch{"a", {"-o"}, "${cache_dir}/run", "w", {}, true}},
  };
  for (const auto& c : cases) {
    // The last field of a result is true only when the executable came from the options. One of
    // blanks counts as absent: that row keeps "bin/a" and false, though its empty arguments and
    // absent folder still replace "-a" and "data".
    EXPECT_EQ(game::resolve_launch(profiles, quarn::Platform::linux, c.request, vars, c.options,
                                   c.selected),
              c.want)
        << c.name;
  }

  // Without a linux profile only the "custom" options start anything.
  const std::vector<quarn::LaunchProfile> windows_only = {profiles[0]};
  // Naming the Windows profile in the request does not help; a profile of another platform is not
  // started even when it is the only one.
  EXPECT_EQ(game::resolve_launch(windows_only, quarn::Platform::linux, {"win", {"--x"}}, vars, {},
                                 std::nullopt),
            std::nullopt);
  // "custom" options whose executable is blank are no better than none, so there is still nothing
  // to start.
  EXPECT_EQ(
      game::resolve_launch(windows_only, quarn::Platform::linux, {}, vars,
                           {{"custom", {{}, {}, std::nullopt, std::string("  ")}}}, std::nullopt),
      std::nullopt);
  // Arguments and working folder of the "custom" options are expanded, "${cache_dir}/m" to
  // "/ugc/m", and the request's "--x" follows them.
  EXPECT_EQ(
      game::resolve_launch(windows_only, quarn::Platform::linux, {std::nullopt, {"--x"}}, vars,
                           {{"custom", {{"${cache_dir}/m"}, {}, "${cache_dir}", "/opt/run.sh"}}},
                           std::nullopt),
      (ResolvedLaunch{"custom", {"/ugc/m", "--x"}, "/opt/run.sh", "/ugc", {}, true}));
  // A blank cache folder is no variable at all.
  EXPECT_TRUE(game::launch_vars_for(" ").empty());
}

// A profile's path must be relative and stay below the folder. A custom one may also be absolute,
// but a relative one is held to the same limit. "bin/../../game" goes one down and two up, so it
// leaves the folder; an empty path and "." name no program in it.
TEST(LaunchResolution, PathsStayInsideTheInstallFolder) {
  struct Case {
    const char* path;
    std::optional<std::string> joined;  // under /g
    std::optional<std::string> custom;  // as a custom executable
  } cases[] = {
      {"bin/game", "/g/bin/game", "/g/bin/game"},
      {"./bin/./game", "/g/bin/game", "/g/bin/game"},
      {"../game", std::nullopt, std::nullopt},
      {"bin/../../game", std::nullopt, std::nullopt},
      {"/usr/bin/game", std::nullopt, "/usr/bin/game"},
      {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
  };
  // Turns the paths into text so that an absent one still compares as absent.
  auto text = [](const std::optional<std::filesystem::path>& p) {
    return p ? std::optional<std::string>(p->string()) : std::nullopt;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(game::join_under_dir("/g", c.path)), c.joined) << c.path;
    EXPECT_EQ(text(game::resolve_custom_path("/g", c.path)), c.custom) << c.path;
  }
  // The last part of the path is compared, in any case of letters.
  for (const char* name : {"EACLauncher.exe", "eaclauncher.exe", "bin/EACLAUNCHER.EXE"})
    EXPECT_TRUE(game::is_eac_launcher(name)) << name;
  // The whole file name must match: a suffix, an extra underscore or a trailing slash is enough to
  // make it another name.
  for (const char* name : {"eaclauncher.exe.bak", "eac_launcher.exe", "EACLauncher.exe/", ""})
    EXPECT_FALSE(game::is_eac_launcher(name)) << name;
}
