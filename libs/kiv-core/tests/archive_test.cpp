// Package archive rules over a corpus of hostile archives that Python's zipfile writes (patched
// where zipfile refuses), with unzip as a second judge of the damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kiv-core/archive/entry_path.hpp"
#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/archive/inspection.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;

// Pins what the archive code reports and what it leaves on disk. A script writes the corpus once
// into a folder that the HostileArchives tests share, and they look their archives up there by
// short name. Inspection returns a list of broken rules, extraction writes entries until one is
// refused, and a third call reads a single entry into memory; the expected results spell out which
// damage each of the three notices. The later tests need no archive: they feed path lists to the
// `.meta` rule and hold the two entry-path checks against each other.
class HostileArchives : public ::testing::Test {
 protected:
  // The pointer is set before the script runs, so TearDownTestSuite frees the folder object even
  // when the script fails and the assertion returns early.
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    const auto r = t::run_process(
        {"/usr/bin/python3", KIV_TEST_TOOLS "/hostile_zips.py", dir_->path().string()}, {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path zip(std::string_view name) { return dir_->path() / (std::string(name) + ".zip"); }
  // Null except between the two suite hooks. zip() dereferences it, so zip() may be called only
  // while this suite runs.
  static inline t::TempDir* dir_ = nullptr;
};

// Leave `path` empty for a reason about the archive as a whole, such as the total size of
// `eleven`; otherwise it names the entry concerned.
Reason R(ReasonCode code, std::optional<std::string> path, std::string message) {
  return Reason{code, std::move(path), std::move(message)};
}

// `with` is spelled as the other entry has it, not folded to one case: README.txt is reported
// against `Readme.txt`.
std::string collides(std::string_view with) {
  return "collides with `" + std::string(with) + "` on a case-insensitive file system";
}

// A damaged archive is still a successful inspection: its faults come back as reasons. The vectors
// are compared whole, so a missing, extra or reordered reason fails the case.
TEST_F(HostileArchives, InspectionReportsEveryRuleInOrder) {
  using C = ReasonCode;
  const std::string nested = "archives may not contain .zip, .tgz or .unitypackage files";
  const std::string no_root =
      "package.json must be at the archive root (the VPM layout, not a UPM tarball's package/ "
      "folder)";
  // The same visible name in two encodings: here é is one code point, below it is a plain e
  // followed by a combining accent. The bytes differ, yet the pair must be reported as a
  // collision.
  const std::string nfc = "caf\xc3\xa9";
  const std::string nfd = "cafe\xcc\x81";
  struct Case {
    const char* name;
    std::vector<Reason> reasons;
    // Whether package.json could be read. It is independent of the reasons: `bad_utf8_name` is
    // reported as not a zip and still yields its manifest.
    bool manifest;
  };
  // `bomb` and `badcrc` expect no reasons, because their damage shows only once the entry data is
  // unpacked; the extraction test covers them. The name with a NUL is given its length, 3 + 1 + 8
  // = 12 bytes, since a plain literal would end at the NUL. A file that clashes with a folder is
  // reported for each entry below that folder, hence both folder/x.txt and folder/y.txt.
  const std::vector<Case> cases = {
      {"paths",
       {R(C::parent_segment, "../evil.txt", "entry path has a `..` segment"),
        R(C::absolute_path, "/abs.txt", "absolute entry path"),
        R(C::absolute_path, "C:x.txt", "absolute entry path"),
        R(C::parent_segment, "a\\..\\..\\b.txt", "entry path has a `..` segment"),
        R(C::absolute_path, "dir/x:y.txt", "entry path has a `:` or NUL"),
        R(C::absolute_path, std::string("nul\0name.txt", 12), "entry path has a `:` or NUL")},
       true},
      {"links", {R(C::symlink, "link", "entry is a symlink")}, true},
      {"sizes", {R(C::entry_too_large, "over.bin", "entry is larger than 2 GiB")}, true},
      {"eleven",
       {R(C::entry_too_large, std::nullopt, "the archive expands to more than 20 GiB")},
       true},
      {"bomb", {}, true},
      {"badcrc", {}, true},
      {"collisions",
       {R(C::name_collision, "README.txt", collides("Readme.txt")),
        R(C::name_collision, "trail. ", collides("trail")),
        R(C::name_collision, nfd, collides(nfc)),
        R(C::name_collision, "\xc3\xa4.txt", collides("\xc3\x84.txt")),
        R(C::name_collision, "folder/x.txt",
          "its folder collides with the file `Folder` on a case-insensitive file system"),
        R(C::name_collision, "folder/y.txt",
          "its folder collides with the file `Folder` on a case-insensitive file system"),
        R(C::name_collision, "SUB",
          "collides with the folder of `sub/a.txt` on a case-insensitive file system"),

        R(C::name_collision, nfc + ".txt", collides("CAF\xc3\x89.txt"))},
       true},
      {"nested",
       {R(C::nested_archive, "inner.ZIP", nested), R(C::nested_archive, "dir/pkg.tar.gz", nested),
        R(C::nested_archive, "x.unitypackage", nested), R(C::nested_archive, "a.tgz", nested)},
       true},
      {"long_records",
       {R(C::nested_archive, std::string(250, 'n') + ".zip", nested),
        R(C::nested_archive, "late.zip", nested)},
       true},
      {"upm_layout", {R(C::no_root_manifest, "package.json", no_root)}, false},
      {"empty", {R(C::no_root_manifest, "package.json", no_root)}, false},
      {"huge_manifest",
       {R(C::invalid_json, "package.json", "package.json is larger than 4 MiB")},
       false},
      {"text",
       {R(C::not_a_zip, std::nullopt, "not a readable zip: no end of central directory record")},
       false},
      {"bad_utf8_name",
       {R(C::not_a_zip, std::nullopt,
          "entry 3: the name is flagged as UTF-8 but is not valid UTF-8")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No expected package, and missing `.meta` files stay out of the reasons, so the table needs
    // to list only the other rules.
    const auto got = inspect_package_zip(zip(c.name), std::nullopt, false);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->reasons, c.reasons);
    EXPECT_EQ(got->manifest.has_value(), c.manifest);
  }
  // A file that cannot be opened is the other kind of outcome: an error instead of a result with
  // reasons.
  EXPECT_TRUE(inspect_package_zip(dir_->path() / "absent.zip", std::nullopt, false)
                  .error()
                  .is<KivError::Io>());
}

// Covers the two arguments the table above leaves at their defaults: the package the caller
// expects, and whether a missing `.meta` counts as a reason.
TEST_F(HostileArchives, ExpectedPackageAndMetaStrictness) {
  // The name matches and only the version differs, 1.0.1 against the 1.0.0 inside, so one
  // differing half is enough for a mismatch.
  const auto wrong =
      inspect_package_zip(zip("bomb"), std::pair("com.test.hostile", "1.0.1"), false);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->reasons,
            (std::vector{
                R(ReasonCode::manifest_mismatch, "package.json",
                  "the archive holds com.test.hostile 1.0.0, expected com.test.hostile 1.0.1")}));
  // The same archive twice: the flag only moves the same list, in the same order, from the
  // warnings to the reasons.
  const auto lenient = inspect_package_zip(zip("badcrc"), std::nullopt, false);
  const auto strict = inspect_package_zip(zip("badcrc"), std::nullopt, true);
  const std::vector missing{
      R(ReasonCode::missing_meta, "badcrc.txt", "`badcrc.txt` has no `.meta`"),
      R(ReasonCode::missing_meta, "first.txt", "`first.txt` has no `.meta`")};
  EXPECT_TRUE(lenient->reasons.empty());
  EXPECT_EQ(lenient->warnings, missing);
  EXPECT_EQ(strict->reasons, missing);
}

// Every entry of every archive lands inside the destination, or the extraction stops; a lying
// size or a bad CRC leaves no file for that entry.
TEST_F(HostileArchives, ExtractionStaysInsideItsFolder) {
  for (const auto* name :
       {"paths", "links", "bomb", "badcrc", "collisions", "nested", "sizes", "bad_utf8_name"}) {
    SCOPED_TRACE(name);
    t::TempDir parent;
    // The destination is a subfolder of the temporary one, so an entry such as `../evil.txt` would
    // land in `parent`, where the walk below can still find it.
    const auto dest = parent / "dest";
    const auto result = extract_package_zip(zip(name), dest);
    for (const auto& e : fs::recursive_directory_iterator(parent.path())) {
      // Relative to `dest`, a file inside gives `first.txt` and `dest` itself gives `.`, while a
      // file beside it gives `../evil.txt`, whose first component is caught. An empty result means
      // that no relative path exists.
      const auto rel = e.path().lexically_relative(dest);
      EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << e.path();
      EXPECT_FALSE(e.is_symlink()) << e.path();
    }
    // A string_view makes the comparisons below compare characters; with `name` itself they would
    // compare pointers.
    const std::string_view n = name;
    if (n == "paths" || n == "links") {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<KivError::Invalid>()) << result.error().message();
    } else if (n == "bomb") {
      // The inspection found nothing wrong with this archive. The entry is stopped while it
      // expands, and what was written of it must be gone afterwards.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                "invalid " + zip(name).string() +
                    ":\n  - entry_too_large (bomb.bin): the entry expands past its declared size "
                    "or the archive's limits");
      EXPECT_FALSE(fs::exists(dest / "bomb.bin"));
    } else if (n == "badcrc") {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                (dest / "badcrc.txt").string() + ": the entry's data fails its CRC-32 check");
      // Extraction is not rolled back as a whole: the failing entry leaves no file, but first.txt,
      // written earlier, stays with its content.
      EXPECT_FALSE(fs::exists(dest / "badcrc.txt"));
      EXPECT_EQ(t::read_file(dest / "first.txt"), "fine");
      // unzip has to reject the archive too, which shows that the damage is in the file and not in
      // our reading of it.
      EXPECT_NE(t::run_process({"/usr/bin/unzip", "-tqq", zip(name).string()}, {}).exit_code, 0);
    } else if (n == "sizes") {
      EXPECT_FALSE(result);
      EXPECT_FALSE(fs::exists(dest / "exact.bin"));
    } else if (n == "bad_utf8_name") {
      // The bad name is met at entry 3, so the entries before it are already on disk. The full
      // listing, hidden names included, proves that nothing was written under a repaired spelling
      // of the name.
      ASSERT_FALSE(result);
      EXPECT_EQ(
          result.error().message(),
          zip(name).string() + ": entry 3: the name is flagged as UTF-8 but is not valid UTF-8");
      EXPECT_EQ(t::read_file(dest / "fine.txt"), "x");
      EXPECT_EQ(t::run_process({"/bin/ls", "-A", dest.string()}, {}).out,
                "fine.txt\npackage.json\npackage.json.meta\n");
    } else {
      // `collisions` and `nested` extract without an error. Those rules belong to the inspection,
      // so a caller that wants them enforced has to inspect first.
      EXPECT_TRUE(result) << result.error().message();
    }
  }
}

// One entry read into memory, by its stored name and within a small bound.
TEST_F(HostileArchives, ReadsOneEntryByItsStoredName) {
  struct Case {
    const char* zip;
    const char* entry;
    std::optional<std::string> bytes;  // none: no such entry
    std::string error;                 // with "{zip}" for the archive's path
  };
  // Three outcomes are told apart: the bytes, success with no such entry, and an error. Names
  // match byte for byte, so `First.txt` does not find `first.txt`, and the replacement character
  // U+FFFD does not stand in for the invalid byte of a damaged name. first.txt is readable
  // although its neighbour fails the CRC check, since only the requested entry is judged.
  const std::vector<Case> cases = {
      {"badcrc", "first.txt", "fine", ""},
      {"badcrc", "First.txt", std::nullopt, ""},
      {"badcrc", "badcrc.txt", std::nullopt, "{zip}: the entry's data fails its CRC-32 check"},
      {"text", "x", std::nullopt, "{zip}: not a readable zip: no end of central directory record"},
      {"template_bomb", "template.kivtemplate", std::nullopt,
       "{zip}: template.kivtemplate expands past its declared size"},
      {"template_huge", "template.kivtemplate", std::nullopt,
       "{zip}: template.kivtemplate is larger than 4 MiB"},
      {"bad_utf8_name", "bad\xef\xbf\xbdname.txt", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zip) + " " + c.entry);
    const auto got = read_package_zip_entry(zip(c.zip), c.entry);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      std::string want = c.error;
      // The path is known only at run time, so the five characters of `{zip}` are swapped for it
      // here.
      want.replace(want.find("{zip}"), 5, zip(c.zip).string());
      EXPECT_EQ(got.error().message(), want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Compares optionals: a missing entry equals the empty `bytes` of its case, while an empty
    // file would not.
    EXPECT_EQ(*got, c.bytes);
  }
}

TEST(MissingMeta, WhichPathsNeedAMetaFile) {
  using V = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    V entries;
    // With the template layout only paths below Assets need a `.meta`; Assets itself and
    // ProjectSettings do not.
    bool template_layout;
    std::vector<std::string> missing;
  };
  // A path needs a sibling called like itself plus `.meta`, and so does each folder implied by a
  // longer path: `Runtime/a.cs` has its own, but `Runtime` is reported. Names that start with a
  // dot or end in `~` are skipped with all they hold. A bundle, matched without regard to case, is
  // reported once and its contents are not. In the order case `Runtime-Extra` precedes
  // `Runtime/Scripts/...` because `-` is 0x2D and `/` is 0x2F.
  const std::vector<Case> cases = {
      {"root manifest", {{"package.json"}}, false, {"package.json"}},
      {"folders need their own",
       {{"Runtime", "a.cs"}, {"Runtime", "a.cs.meta"}},
       false,
       {"Runtime"}},
      {"hidden and backup folders", {{".hidden", "x"}, {"Temp~", "y"}}, false, {}},
      {"bundles need one, not their contents",
       {{"Plugins", "X.Bundle", "Contents", "bin"}, {"Plugins.meta"}},
       false,
       {"Plugins/X.Bundle"}},
      {"template: only below Assets",
       {{"Assets", "Scenes", "Main.unity"}, {"ProjectSettings", "p.asset"}},
       true,
       {"Assets/Scenes", "Assets/Scenes/Main.unity"}},
      {"neighbours in one bundle or hidden folder",
       {{"P", "X.bundle", "a"},
        {"P", "X.bundle", "b"},
        {"P", ".git", "c"},
        {"P", ".git", "d"},
        {"P", "Y", "e"},
        {"P", "Y", "f"}},
       false,
       {"P", "P/X.bundle", "P/Y", "P/Y/e", "P/Y/f"}},
      // Byte order, past the sixteen bytes the sort compares as numbers and around '/' and NUL.
      {"path order",
       {{"Runtime", "Scripts", "Zeta.cs"},
        {"Runtime", "Scripts", "Alpha.cs"},
        {"Runtime-Extra"},
        {"Runtime", "Scripts", "Alpha.csx"},
        {std::string("a\0", 2)},
        {"a"},
        {"Runtime.meta"},
        {"Runtime", "Scripts.meta"}},
       false,
       {"Runtime-Extra", "Runtime/Scripts/Alpha.cs", "Runtime/Scripts/Alpha.csx",
        "Runtime/Scripts/Zeta.cs", "a", std::string("a\0", 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& r : missing_meta_reasons(c.entries, c.template_layout)) {
      EXPECT_EQ(r.message, "`" + *r.path + "` has no `.meta`");
      got.push_back(*r.path);
    }
    EXPECT_EQ(got, c.missing);
  }
}

// Thousands of paths, so that the sort splits groups on many bytes: long shared prefixes, paths
// that end where others go on (with NULs, too), bytes above 0x7F. Their order is std::string's.
TEST(MissingMeta, ManyPathsComeOutInByteOrder) {
  // A fixed seed, with `%` in place of a library distribution, gives the same paths on every
  // platform: the standard fixes what this generator returns but not how distributions use it.
  std::mt19937 random(26);
  // No letter is a slash, a dot or `~`, so a drawn name cannot be split, hidden or taken for a
  // bundle or `.meta` file. Every path and every folder above it is therefore expected to be
  // missing one, and a new letter must keep to that.
  const std::vector<std::string> letters = {
      "a", "B", "-", "0", " ", std::string(1, '\0'), "\xc3\xa9", "\xe2\x82\xac", "z"};
  const std::vector<std::string> roots = {"", "Assets/",
                                          "Packages/com.example.a-long-name/Runtime/"};
  std::vector<std::vector<std::string>> entries;
  std::set<std::string> expected;
  // Records each prefix as well as the full path: {"Assets", "a"} adds `Assets` and `Assets/a`.
  // The set drops repeats, so a folder shared by many entries is expected once.
  const auto add = [&](std::vector<std::string> segments) {
    std::string path;
    for (const auto& s : segments) {
      path += path.empty() ? "" : "/";
      path += s;
      expected.insert(path);
    }
    entries.push_back(std::move(segments));
  };
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> segments;
    const auto& root = roots[random() % roots.size()];
    // Splits the root at its slashes; the empty root adds nothing. For `Assets/` the slash is at
    // 6, `at` becomes 7 and the loop ends. A root must end in a slash: otherwise find() returns
    // npos, npos + 1 wraps to 0 and the loop starts over forever.
    for (std::size_t at = 0; at < root.size();) {
      const auto slash = root.find('/', at);
      segments.push_back(root.substr(at, slash - at));
      at = slash + 1;
    }
    for (auto depth = 1 + random() % 3; depth > 0; --depth) {
      std::string segment;
      for (auto len = 1 + random() % 12; len > 0; --len) {
        segment += letters[random() % letters.size()];
      }
      segments.push_back(segment);
    }
    add(std::move(segments));
  }
  // Forty paths alike but for trailing NULs, and forty alike for their first forty bytes.
  for (std::size_t i = 0; i < 40; ++i) add({std::string("x").append(i, '\0')});
  // 7919 and 1000 share no factor, so the forty suffixes are distinct, and they come unsorted: 0,
  // 919, 838, 757 and so on.
  for (int i = 0; i < 40; ++i) add({std::string(40, 'q').append(std::to_string(i * 7919 % 1000))});
  std::vector<std::string> got;
  for (const auto& r : missing_meta_reasons(entries, false)) got.push_back(*r.path);
  // std::string compares characters as unsigned bytes, so the set puts bytes above 0x7F after
  // ASCII and a shorter path before one that continues it, even with a NUL.
  EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.end()));
}

// The inspection skips normalizing names that are already normal: the quick check must never
// call a name normal that normalizing would change or refuse.
TEST(EntryPaths, TheQuickCheckAgreesWithNormalizing) {
  // Mixes normal names with near misses: `..a` and `...` only look like parent segments, and
  // `a//b` and `./a` would change when normalized. The name with a NUL carries its length so that
  // the view does not end there.
  const std::string_view names[] = {"a",
                                    "a/b.txt",
                                    "Assets/d1/f1.txt",
                                    "package.json",
                                    "a b/c~",
                                    ".hidden/x",
                                    "a/.meta",
                                    "..a/b",
                                    "a../b",
                                    "a/...",
                                    "",
                                    "/",
                                    "/a",
                                    "a/",
                                    "a//b",
                                    "./a",
                                    "a/./b",
                                    "a/.",
                                    "a/../b",
                                    "..",
                                    "a\\b",
                                    "C:a",
                                    "c:/a",
                                    "a:b",
                                    std::string_view("a\0b", 3),
                                    "\xc3\xa9/x",
                                    "d:",
                                    "1:x"};
  for (const auto name : names) {
    const auto normalized = normalized_entry_path(name);
    // The check runs in one direction. A normal name that the quick check declines merely takes
    // the longer way, but one it accepts must come out of normalizing unchanged.
    if (is_normal_entry_path(name)) {
      EXPECT_TRUE(normalized && *normalized == name) << name;
    }
  }
  // Without this list a quick check that always answers no would pass the loop above.
  for (const auto name : {"a", "a/b.txt", "Assets/d1/f1.txt", "a b/c~", ".hidden/x", "a/..."}) {
    EXPECT_TRUE(is_normal_entry_path(name)) << name;
  }
}

}  // namespace
}  // namespace kiv
