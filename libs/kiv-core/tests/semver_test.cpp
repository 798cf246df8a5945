/*
 * Pins down how package versions, version ranges and Unity versions are parsed and compared,
 * mostly through tables of texts with their expected outcome. The version tests settle which texts
 * parse and how they sort, and the range tests then match parsed versions against parsed ranges
 * with pre-releases off and on. The Unity tests cover the looser editor version texts and the rule
 * that decides whether a project meets a package's requirement. The tests share no state, so a row
 * can be added or moved without touching another test.
 */
#include <gtest/gtest.h>

#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/semver/version_range.hpp"

namespace kiv {
namespace {

// The whole text has to match: no trimming, no leading v and no missing part, all of which
// parse_range accepts. Leading zeros are refused in numbers and numeric pre-release parts (`-01`)
// but allowed in build metadata (`+build-7.003`).
TEST(kivVersion, StrictGrammar) {
  const std::pair<std::string, bool> cases[] = {
      {"1.0.0", true},
      {"0.0.0", true},
      {"1.0.0-alpha-1+build-7.003", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"01.0.0", false},
      {"1.0", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-01", false},
      {"1.0.0-a..b", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"1.0.0-a_b", false},
      {"1.0.0.0", false},
      {"99999999999999999999.0.0", false},
      // npm's largest version number is 2^53 - 1; pre-release numbers have no limit.
      {"9007199254740991.9007199254740991.9007199254740991", true},
      {"9007199254740992.0.0", false},
      {"0.9007199254740992.0", false},
      {"0.0.18446744073709551616", false},
      {"1.0.0-99999999999999999999999", true},
  };
  for (const auto& [text, ok] : cases) {
    const auto v = parse_version(text);
    EXPECT_EQ(v.has_value(), ok) << text;
    if (v) {
      // The text is kept exactly as given, build metadata included.
      EXPECT_EQ(v->text, text);
    }
  }
  // The fixed part has 6 characters, so 250 more reach 256, the longest text accepted. One more is
  // refused although the grammar still fits.
  const std::string long_version = "1.0.0-" + std::string(250, 'a');
  ASSERT_EQ(long_version.size(), 256u);
  EXPECT_TRUE(parse_version(long_version));
  EXPECT_FALSE(parse_version(long_version + "a"));
}

TEST(kivVersion, OrdersByPrecedenceThenText) {
  // Neighbours differ by one rule each: a numeric part sorts below a word (alpha.1, alpha.beta),
  // numbers compare by value (beta.2, beta.11), a pre-release sorts below its release, and build
  // metadata decides last.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.0+a",
                             "1.0.0+b",     "1.2.0",         "1.10.0"};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    const auto a = *parse_version(ascending[i - 1]);
    const auto b = *parse_version(ascending[i]);
    EXPECT_LT(a, b) << a.text << " < " << b.text;
  }
  const auto a = *parse_version("1.0.0+a");
  const auto b = *parse_version("1.0.0+b");
  // Precedence ignores build metadata, while the operators on whole versions fall back to the
  // text. Code that asks whether two versions rank the same needs compare_precedence, not ==.
  EXPECT_EQ(compare_precedence(a.parsed, b.parsed), std::strong_ordering::equal);
  EXPECT_NE(a, b);
  // Past 2^53 pre-release numbers compare as npm compares them, as the nearest double.
  const auto big = *parse_version("1.0.0-9007199254740993");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to 9007199254740992, so
  // the two rank equal. One below 2^53 is still exact and sorts lower.
  const auto rounded = *parse_version("1.0.0-9007199254740992");
  EXPECT_EQ(compare_precedence(big.parsed, rounded.parsed), std::strong_ordering::equal);
  EXPECT_LT(*parse_version("1.0.0-9007199254740991"), rounded);
  // A numeric part sorts below a word however large the number is.
  EXPECT_LT(rounded, *parse_version("1.0.0-a"));
  EXPECT_TRUE(is_prerelease(*parse_version("1.0.0-0")));
  EXPECT_FALSE(is_prerelease(a));
  // The position is that of the first plus sign: `1.0.0-a` fills indexes 0 to 6, so the answer is
  // 7 and the later plus belongs to the metadata.
  EXPECT_EQ(find_build_metadata("1.0.0-a+b+c"), 7u);
  EXPECT_FALSE(find_build_metadata("1.0.0"));
}

TEST(kivRange, ParseRefusalsAndTrimming) {
  const auto caret = parse_range("  ^1.2  ");
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->text, "^1.2");
  // One bad alternative spoils the whole range, as in `1.x || ^^1.2`. The last two rows fail on
  // the bound they imply: `~1.9007199254740991.0` would need an upper bound one past the largest
  // number.
  for (const char* bad :
       {"~^1.2", "^~1.2", "1.x || ^^1.2", "~~1", "", "   ", "\xE2\x80\x83", "01.2.3", ">=a",
        "1.2.3 -", "1.2.3-", "^1.2.3-01", "1.2.3 foo",
        // Bounds past the largest version number, before and after 2^64 - 1.
        "<=1.18446744073709551616", "<=1.18446744073709551615", ">1.9007199254740991",
        "^18446744073709551615", "~1.9007199254740991.0", "1.2 - 9007199254740992"}) {
    EXPECT_FALSE(parse_range(bad)) << bad;
  }
  // `<=1.9007199254740990` still works because its exclusive bound, one higher, is exactly the
  // largest number. A number after a wildcard may exceed the limit, and an empty alternative after
  // `||` is accepted although a blank range is not.
  for (const char* good : {"*", "x", ">= 1.2.3", "1.2.3 - 2", "~> 1.2", "^ 1.2", "1.x || >=2.5.0",
                           "v1.2.3", "=1.2.3", "<1.2.3-beta", "1.2.3 ||", "<=1.9007199254740990",
                           "1.x.99999999999999999999", ">=1.0.0-18446744073709551616"}) {
    EXPECT_TRUE(parse_range(good)) << good;
  }
}

TEST(kivRange, MatchesLikeNpm) {
  struct Case {
    const char* range;
    const char* version;
    // Expected result with pre-releases off; the next member is the result for the same pair with
    // them on.
    bool plain;
    bool with_prereleases;
  };
  // With the flag off, a pre-release matches only where a bound of the range has a pre-release of
  // the same three numbers: `>=1.2.3-beta.2` takes 1.2.3-beta.3 but not 1.2.4-beta.1. With it on,
  // plain order decides, yet `^1.0.0` still refuses 2.0.0-0. A caret on a zero major holds the
  // first non-zero number, so `^0.2.3` stops before 0.3.0.
  const Case cases[] = {
      {"^1.0.0", "1.1.0-beta.1", false, true},
      {"^1.0.0", "1.9.9", true, true},
      {"^1.0.0", "2.0.0-0", false, false},
      {"^0.2.3", "0.2.9", true, true},
      {"^0.2.3", "0.3.0", false, false},
      {"^0.0.3", "0.0.4", false, false},
      {"~1.2.3", "1.2.9", true, true},
      {"~1.2.3", "1.3.0", false, false},
      {">=1.2.3-beta.2", "1.2.3-beta.3", true, true},
      {">=1.2.3-beta.2", "1.2.4-beta.1", false, true},
      {"1.2.3 - 2.3.4", "2.3.4", true, true},
      {"1.2 - 2.3", "2.3.9", true, true},
      {"1.x", "1.99.0", true, true},
      {"*", "0.0.1-alpha", false, true},
      {"<1.0.0", "1.0.0-rc.1", false, true},
      {">1.x", "2.0.0", true, true},
      {">1.x", "1.9.0", false, false},
      {"1.2.3", "1.2.3+build", true, true},
      {"<0.0.0-0", "0.0.0", false, false},
      {"1.0.0 || 2.0.0", "2.0.0", true, true},
      // White space as JavaScript knows it: no-break, ideographic, byte-order mark.
      {">=1.0.0\xE3\x80\x80<2.0.0", "1.5.0", true, true},
      {"1.0.0\u00A0-\u00A02.0.0", "2.0.0", true, true},
      {"^1.0.0\uFEFF||\uFEFF3.x", "3.1.0", true, true},
      {"\xEF\xBB\xBF^1.0.0", "1.2.0", true, true},
  };
  for (const auto& c : cases) {
    const auto r = parse_range(c.range);
    const auto v = parse_version(c.version);
    // Both results are dereferenced below, so a row that does not parse has to end the test here.
    ASSERT_TRUE(r && v) << c.range << " " << c.version;
    EXPECT_EQ(range_matches(*r, *v, false), c.plain) << c.range << " " << c.version;
    EXPECT_EQ(range_matches(*r, *v, true), c.with_prereleases) << c.range << " " << c.version;
  }
}

// Outer blanks are trimmed and the release part is optional, but it must be complete when present:
// `2022.3` parses and `2022.3.22` does not.
TEST(kivUnity, ParsesVersionsAndReleases) {
  const auto v = parse_unity_version(" 6000.5.9f1 ");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (UnityVersion{6000, 5, UnityRelease{9, 'f', 1}}));
  EXPECT_EQ(v->display(), "6000.5.9f1");
  EXPECT_EQ(parse_unity_version("2022.3"), (UnityVersion{2022, 3, std::nullopt}));
  // 4294967296 is 2^32, one more than 32 bits can hold, and is refused instead of wrapping round
  // to 0.
  for (const char* bad : {"2022", "2022.3.22", "2022.3.22f1c1", "2022.", "a.b", "2022.3.1f1.2",
                          "4294967296.1", "2022.-3"}) {
    EXPECT_FALSE(parse_unity_version(bad)) << bad;
  }
  // Each number may carry a plus sign and leading zeros, and the letter keeps its case. The
  // refusals after it show that number, letter and number are all required.
  EXPECT_EQ(parse_unity_release("+09F+1"), (UnityRelease{9, 'F', 1}));
  EXPECT_FALSE(parse_unity_release("9f"));
  EXPECT_FALSE(parse_unity_release("f1"));
  EXPECT_FALSE(parse_unity_release("+f1"));
  EXPECT_FALSE(parse_unity_release("91"));
  EXPECT_TRUE(parse_unity_major_minor("2022.3"));
  // Stricter than parse_unity_version: no blanks, no sign and no release part.
  for (const char* bad : {"2022.3.1f1", " 2022.3", "+2022.3", "2022.", "2022.3 "}) {
    EXPECT_FALSE(parse_unity_major_minor(bad)) << bad;
  }
}

TEST(kivUnity, RequirementsAndLetterRanks) {
  struct Case {
    const char* project;
    const char* required;
    std::optional<std::string> release;
    bool meets;
  };
  // Major and minor decide first, so 6000.5 meets 6000.4 whatever release is asked for. On a tie
  // the release number comes next (10a1 meets 9f1), then the letter rank (9p1 meets 9f3), then the
  // last number. A project without a release, or a requirement whose release does not parse,
  // passes on the tie alone.
  const Case cases[] = {
      {"6000.5.9f1", "6000.5", "9f1", true},        {"6000.5.9f1", "6000.4", "99p9", true},
      {"6000.5.9b3", "6000.5", "9f1", false},       {"6000.5.9p1", "6000.5", "9f3", true},
      {"6000.5.10a1", "6000.5", "9f1", true},       {"6000.5", "6000.5", "9f1", true},
      {"6000.5.9F1", "6000.5", "9f1", false},       {"6000.4.9f1", "6000.5", std::nullopt, false},
      {"6000.5.1a1", "6000.5", std::nullopt, true}, {"6000.5.1a1", "6000.5", "junk", true},
      {"6000.5.9f1", "6000.5", "9f2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meets_unity_requirement(*parse_unity_version(c.project),
                                      *parse_unity_version(c.required), c.release),
              c.meets)
        << c.project << " vs " << c.required << " " << c.release.value_or("-");
  }
  EXPECT_EQ(release_letter_rank('a'), 0);
  EXPECT_EQ(release_letter_rank('b'), 1);
  EXPECT_EQ(release_letter_rank('f'), 2);
  EXPECT_EQ(release_letter_rank('p'), 3);
  // Ranks depend on case, and letters without a rank of their own count like b. That is why
  // 6000.5.9F1 does not meet 9f1 above.
  EXPECT_EQ(release_letter_rank('F'), 1);
  EXPECT_EQ(release_letter_rank('z'), 1);
}

TEST(kivUnity, TextComparisons) {
  EXPECT_TRUE(eq_ignore_case_trimmed("  6000.5.9F1\n", "6000.5.9f1"));
  EXPECT_FALSE(eq_ignore_case_trimmed("6000.5.9f1", "6000.5.9f2"));
  // An absent text matches nothing; a present one is compared trimmed and without regard to case.
  EXPECT_FALSE(optional_text_matches(std::nullopt, "x"));
  EXPECT_TRUE(optional_text_matches(std::string("X "), "x"));
}

}  // namespace
}  // namespace kiv
