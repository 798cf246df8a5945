/*
 * Pins down how `${name}` placeholders in launch strings are filled from a map, and what a profile
 * loses when one can't be filled. expand_launch_vars answers std::nullopt for the whole string,
 * and resolve_launch_profile turns that into dropping one argument, environment entry or working
 * directory while keeping the rest.
 */
#include <gtest/gtest.h>

#include "quarn-core/launch/launch_vars.hpp"

namespace quarn {
namespace {

TEST(ExpandLaunchVars, Placeholders) {
  // `self` shows that inserted text isn't expanded again, and `blank` that an empty value counts
  // as no value.
  const LaunchVars vars{{"cache_dir", "/home/u/UGC"}, {"self", "${cache_dir}"}, {"blank", ""}};
  // A name runs to the first closing brace, so `${cache_dir --b=${cache_dir}` looks up `cache_dir
  // --b=${cache_dir` and fails. With no closing brace the text stays as written.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"--cache=${cache_dir}/x", "--cache=/home/u/UGC/x"},
      {"$${cache_dir}", "${cache_dir}"},
      {"--path=${cache_dir", "--path=${cache_dir"},
      {"--path=${cache_dir $${x", "--path=${cache_dir $${x"},
      {"--a=${cache_dir --b=${cache_dir}", std::nullopt},
      {"100$", "100$"},
      {"$HOME", "$HOME"},
      {"$$x", "$$x"},
      {"${cache_dir}${cache_dir}", "/home/u/UGC/home/u/UGC"},
      {"${self}", "${cache_dir}"},
      {"${}", std::nullopt},
      {"${missing}", std::nullopt},
      {"${blank}", std::nullopt},
      {"${Cache_dir}", std::nullopt},
      {"", ""},
      {"$", "$"},
      {"a$${b", "a${b"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_launch_vars(c.in, vars), c.out) << c.in;
  EXPECT_EQ(expand_launch_vars("--cache=${cache_dir}/x", {}), std::nullopt);
}

TEST(ResolveLaunchProfile, FailuresDropTheirPiece) {
  LaunchProfile p{"p",
                  "Play",
                  Platform::linux,
                  "${cache_dir}/game",
                  {"--a", "--cache=${cache_dir}/x", "--b"},
                  {{"A", "${missing}"}, {"B", "1"}},
                  "${missing}"};
  const LaunchVars none;
  const ResolvedLaunchProfile r = resolve_launch_profile(p, none);
  EXPECT_EQ(r.args, (std::vector<std::string>{"--a", "--b"}));
  EXPECT_EQ(r.env, (std::map<std::string, std::string>{{"B", "1"}}));
  EXPECT_FALSE(r.working_dir);
  // The executable keeps its placeholder text instead of being dropped.
  EXPECT_EQ(r.executable, "${cache_dir}/game");

  const LaunchVars vars{{"cache_dir", "/c"}, {"missing", "m"}};
  const ResolvedLaunchProfile full = resolve_launch_profile(p, vars);
  EXPECT_EQ(full.args, (std::vector<std::string>{"--a", "--cache=/c/x", "--b"}));
  EXPECT_EQ(full.env.at("A"), "m");
  EXPECT_EQ(full.working_dir, "m");
  p.working_dir.reset();
  EXPECT_FALSE(resolve_launch_profile(p, vars).working_dir);
}

}  // namespace
}  // namespace quarn
