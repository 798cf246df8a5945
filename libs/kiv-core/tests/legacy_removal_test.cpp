// Legacy file removal on real files in a temporary project.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kiv-core/install/legacy_removal.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;

// Refusals come in two kinds, told apart by their message: a path whose form is not accepted, and
// a well-formed path that names something protected. The project holds real files at some of these
// places, so a removal would be noticed at the end.
TEST(LegacyRemoval, RefusedPathsRemoveNothing) {
  t::TempDir dir;
  const UnityProject project{dir.path()};
  t::write_file(dir / "Packages" / "manifest.json", "{}");
  t::write_file(dir / "Assets" / "x", "x");
  // The name is in lower case while the last row spells it in capitals and adds a subfolder: the
  // match ignores case and covers what lies inside the package.
  const std::set<std::string, std::less<>> installing = {"com.acme.tool"};
  constexpr const char* kNotUnder = "not a path under Assets/ or Packages/";
  constexpr const char* kProtected = "refusing to remove a manifest or an installed package";
  // The leading folder must match in case ("assets/x" is refused), yet protected names match in
  // any case ("Packages-Lock.json"). Windows drops a trailing dot or space and has short names
  // like PROGRA~1, so such spellings could reach a file other than the one they appear to name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Assets", kNotUnder},
      {"ProjectSettings/x", kNotUnder},
      {"assets/x", kNotUnder},
      {"Assets/../Packages/x", kNotUnder},
      {"Assets/./x", kNotUnder},
      {"Assets/a:b", kNotUnder},
      {"Assets/PROGRA~1/x", kNotUnder},
      {"Assets/x.", kNotUnder},
      {"Assets/x ", kNotUnder},
      {"Packages/manifest.json", kProtected},
      {"Packages/Packages-Lock.json", kProtected},
      {"Packages/.KIV", kProtected},
      {"Packages/kiv-manifest.json", kProtected},
      {"Packages/COM.ACME.TOOL/Editor", kProtected},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto r = remove_legacy_path(project, path, std::nullopt, installing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
  // Looked at after all rows, since "Packages/manifest.json" was asked for directly and
  // "Assets/x." comes close to the second file.
  EXPECT_TRUE(fs::exists(dir / "Packages" / "manifest.json"));
  EXPECT_TRUE(fs::exists(dir / "Assets" / "x"));
}

TEST(LegacyRemoval, RemovesWithMetaFollowsGuidsAndRefusesLinks) {
  t::TempDir dir;
  const UnityProject project{dir.path()};
  const std::set<std::string, std::less<>> none;
  // A folder and its .meta, named with backslashes and doubled separators.
  for (const auto* spelling : {"Assets\\OldPlugin\\", "/Assets//OldPlugin"}) {
    SCOPED_TRACE(spelling);
    // Written again in each round, because the previous spelling has already removed both the
    // folder and its .meta.
    t::write_file(dir / "Assets" / "OldPlugin" / "a.cs", "x");
    t::write_file(dir / "Assets" / "OldPlugin.meta", "guid: 1");
    auto r = remove_legacy_path(project, spelling, std::nullopt, none);
    ASSERT_TRUE(r) << r.error().message();
    // The result is the cleaned path, the same for both spellings, and not the text that was
    // passed in.
    EXPECT_EQ(*r, dir / "Assets" / "OldPlugin");
    EXPECT_FALSE(fs::exists(dir / "Assets" / "OldPlugin"));
    EXPECT_FALSE(fs::exists(dir / "Assets" / "OldPlugin.meta"));
  }
  // Moved: found by its GUID; a GUID that no .meta holds removes nothing.
  t::write_file(dir / "Assets" / "New" / "Thing", "t");
  // The indent and the trailing blanks around the GUID line are deliberate: the search has to find
  // abc123 without them.
  t::write_file(dir / "Assets" / "New" / "Thing.meta", "fileFormatVersion: 2\n  guid: abc123  \n");
  auto none_found = remove_legacy_path(project, "Assets/Old/Thing", std::string("fff"), none);
  ASSERT_TRUE(none_found);
  // Nothing found is a success that holds no path, which callers must tell apart from an error.
  EXPECT_FALSE(*none_found);
  // The search returns the asset beside the matching .meta, not the .meta itself.
  EXPECT_EQ(find_by_meta_guid(dir / "Assets", "abc123"), dir / "Assets" / "New" / "Thing");
  // Nothing exists at Assets/Old/Thing, so the GUID leads to the new place and the returned path
  // is the one really removed.
  auto moved = remove_legacy_path(project, "Assets/Old/Thing", std::string("abc123"), none);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, dir / "Assets" / "New" / "Thing");
  EXPECT_FALSE(fs::exists(dir / "Assets" / "New" / "Thing.meta"));
  // A link on the way is refused even though the file behind it exists.
  t::TempDir outside;
  t::write_file(outside / "victim.txt", "keep");
  fs::create_directory_symlink(outside.path(), dir / "Assets" / "Linked");
  // The path looks like an ordinary one under Assets, but its second part is a symlink to a folder
  // outside the project; following it would delete a file there.
  auto linked = remove_legacy_path(project, "Assets/Linked/victim.txt", std::nullopt, none);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "the path goes through a link; not following it");
  EXPECT_EQ(t::read_file(outside / "victim.txt"), "keep");
  // A missing path below a prefix without links is simply nothing to do.
  auto missing = remove_legacy_path(project, "Assets/Nope/x", std::nullopt, none);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A read-only file is made writable and removed.
  t::write_file(dir / "Assets" / "ro.txt", "r");
  ::chmod((dir / "Assets" / "ro.txt").c_str(), 0444);
  auto ro = remove_legacy_path(project, "Assets/ro.txt", std::nullopt, none);
  ASSERT_TRUE(ro) << ro.error().message();
  EXPECT_FALSE(fs::exists(dir / "Assets" / "ro.txt"));
}

}  // namespace
}  // namespace kiv
