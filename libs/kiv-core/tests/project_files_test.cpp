/*
 * Exercises the on-disk side of a Unity project: recognising a project folder, editing its package
 * manifest, reading the editor version and scanning packages embedded under Packages. The tests
 * build a project in a temporary folder or start from a named fixture, wrap its root in a
 * UnityProject and pass that to free functions. Loads return either a value or a KivError, so
 * success is asserted before the value is used. Expected texts are compared exactly, so a change
 * in formatting or error wording fails here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/project/upm_manifest.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Two layouts count as a project: the version file alone (a), or Assets together with Packages
// (b). A symlinked Packages folder is as good as a real one (d), while Assets by itself is not
// enough (c).
TEST(kivUnityProject, RecognisesProjects) {
  TempDir dir;
  fs::create_directories(dir / "a/ProjectSettings");
  write_file(dir / "a/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.5.9f1\n");
  fs::create_directories(dir / "b/Assets");
  fs::create_directories(dir / "b/Packages");
  fs::create_directories(dir / "c/Assets");
  fs::create_directories(dir / "real/Packages");
  fs::create_directories(dir / "d/Assets");
  fs::create_directory_symlink(dir / "real/Packages", dir / "d/Packages");
  EXPECT_TRUE(open_unity_project(dir / "a"));
  EXPECT_TRUE(open_unity_project(dir / "b"));
  EXPECT_TRUE(open_unity_project(dir / "d"));
  const auto c = open_unity_project(dir / "c");
  ASSERT_FALSE(c);
  ASSERT_TRUE(c.error().is<KivError::Missing>());
  EXPECT_EQ(
      c.error().message(),
      (dir / "c").string() + " is not a Unity project (no ProjectSettings/ProjectVersion.txt)");
  // The paths are joined onto the root as given, so a relative root yields relative results.
  const UnityProject p{"rel/proj"};
  EXPECT_EQ(packages_dir(p), fs::path("rel/proj/Packages"));
  EXPECT_EQ(package_dir(p, "com.a"), fs::path("rel/proj/Packages/com.a"));
}

// A package name that would climb out of Packages is a broken precondition, not a reportable
// error: the process aborts. EXPECT_DEATH runs the call in a child process and matches the text it
// writes to stderr.
TEST(kivUnityProjectDeathTest, UncheckedPackageNameAborts) {
  const UnityProject p{"proj"};
  EXPECT_DEATH((void)package_dir(p, "../x"), "unchecked package name `../x`");
}

TEST(kivUpmManifest, RoundTripKeepsEveryOtherMemberAndItsNumbers) {
  testing::FixtureProject fx("upm-roundtrip");
  const UnityProject project{fx.root()};
  auto m = load_upm_manifest(project);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(upm_dependency(*m, "com.unity.ugui"), "2.0.0");
  EXPECT_FALSE(upm_dependency(*m, "com.example.pinned"));  // an object, not a version text
  EXPECT_FALSE(upm_dependency(*m, "absent"));
  // Setting covers both replacing an existing entry and adding a new one. Removing reports whether
  // the entry was there, so the second removal of the same name returns false.
  set_upm_dependency(*m, "com.unity.ugui", "2.1.0");
  set_upm_dependency(*m, "com.example.new", "0.3.0-beta.1");
  EXPECT_TRUE(remove_upm_dependency(*m, "com.unity.timeline"));
  EXPECT_FALSE(remove_upm_dependency(*m, "com.unity.timeline"));
  ASSERT_TRUE(save_upm_manifest(project, *m));
  const std::string saved = read_file(fx / "Packages/manifest.json");
  EXPECT_EQ(saved, read_file(fx / "expected-manifest.json"));
  // The saved text must not begin with a UTF-8 byte order mark.
  EXPECT_FALSE(saved.starts_with("\xEF\xBB\xBF"));
  // Reading the saved file again changes nothing more.
  auto again = load_upm_manifest(project);
  ASSERT_TRUE(again);
  EXPECT_EQ(upm_manifest_text(*again), saved);
}

TEST(kivUpmManifest, MissingFileAndMissingDependencies) {
  TempDir dir;
  const UnityProject project{dir.path()};
  auto m = load_upm_manifest(project);
  ASSERT_TRUE(m);
  // A missing manifest loads as an empty one instead of failing. Saving it then creates the
  // Packages folder and still writes an empty dependencies object.
  EXPECT_TRUE(m->members.empty());
  ASSERT_TRUE(save_upm_manifest(project, *m));
  EXPECT_EQ(read_file(dir / "Packages/manifest.json"), "{\n  \"dependencies\": {}\n}\n");
  // With a repeated key the last value wins, so a becomes 2. The text has no dependencies member,
  // so setting x has to create it, and it lands after the existing members.
  write_file(dir / "Packages/manifest.json", R"({"a":1,"a":2,"b":[]})");
  m = load_upm_manifest(project);
  ASSERT_TRUE(m);
  set_upm_dependency(*m, "x", "1.0.0");
  EXPECT_EQ(upm_manifest_text(*m),
            "{\n  \"a\": 2,\n  \"b\": [],\n  \"dependencies\": {\n    \"x\": \"1.0.0\"\n  }\n}\n");
}

TEST(kivUpmManifest, ErrorsNameTheFile) {
  TempDir dir;
  const UnityProject project{dir.path()};
  fs::create_directories(dir / "Packages");
  // Each pair holds the input and the start of the expected message. The last case stops after the
  // file name, leaving the wording for plain syntax errors open.
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "Packages/manifest.json: invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"dependencies": 5})",
       "Packages/manifest.json: invalid type: integer `5`, expected a map at line 1 column 1"},
      {R"({"dependencies": {"a": }})", "Packages/manifest.json: "},
  };
  for (const auto& [text, message] : cases) {
    write_file(dir / "Packages/manifest.json", text);
    const auto m = load_upm_manifest(project);
    ASSERT_FALSE(m) << text;
    ASSERT_TRUE(m.error().is<KivError::Json>());
    EXPECT_TRUE(m.error().message().starts_with(message)) << m.error().message();
  }
  ::chmod((dir / "Packages/manifest.json").c_str(), 0);
  // Root can read a file whatever its mode bits say, so the unreadable-file check makes sense only
  // for other users.
  if (::geteuid() != 0) {
    const auto m = load_upm_manifest(project);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is<KivError::Io>());
  }
}

TEST(kivEditorVersion, ParsesLines) {
  struct Case {
    std::string text;
    std::optional<EditorVersion> expected;
  };
  // The cases fix these rules: CRLF endings and surrounding spaces are dropped, a later
  // m_EditorVersion line replaces an earlier one, an indented key is not recognised, and a
  // revision without its closing bracket leaves the result with no revision.
  const std::vector<Case> cases = {
      {"m_EditorVersion: 6000.5.9f1\nm_EditorVersionWithRevision: 6000.5.9f1 (abc123)\n",
       EditorVersion{"6000.5.9f1", "abc123"}},
      {"m_EditorVersion: 6000.5.9f1\r\nm_EditorVersionWithRevision: 6000.5.9f1 (abc123)\r\n",
       EditorVersion{"6000.5.9f1", "abc123"}},
      {"m_EditorVersion:   2022.3.1f1  \n", EditorVersion{"2022.3.1f1", std::nullopt}},
      {"m_EditorVersionWithRevision: 1 (a)\nm_EditorVersion: 1\nm_EditorVersionWithRevision: 1 "
       "(b\n",
       EditorVersion{"1", std::nullopt}},
      {"m_EditorVersion: 1\nm_EditorVersion: 2\n", EditorVersion{"2", std::nullopt}},
      {" m_EditorVersion: 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_project_version(c.text), c.expected) << c.text;
  const EditorVersion v{"6000.5.9f1", "abc"};
  EXPECT_EQ(render_project_version(v),
            "m_EditorVersion: 6000.5.9f1\nm_EditorVersionWithRevision: 6000.5.9f1 (abc)\n");
  EXPECT_EQ(render_project_version({"6000.5.9f1", std::nullopt}), "m_EditorVersion: 6000.5.9f1\n");
  EXPECT_EQ(parse_editor_version(v)->display(), "6000.5.9f1");
}

TEST(kivEditorVersion, ReadsTheProjectsFile) {
  testing::FixtureProject fx("upm-roundtrip");
  auto v = read_editor_version({fx.root()});
  ASSERT_TRUE(v);
  // The outer dereference unwraps the expected, the inner one the optional. A project without a
  // version file is therefore a success holding nothing, as the empty folder below shows.
  EXPECT_EQ(**v, (EditorVersion{"6000.5.9f1", "a1b2c3d4e5f6"}));
  TempDir empty;
  auto none = read_editor_version({empty.path()});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(kivEmbeddedPackages, ScanOrderAndRepeatedNames) {
  TempDir dir;
  const UnityProject project{dir.path()};
  EXPECT_TRUE(scan_embedded_packages(project).empty());
  write_file(dir / "Packages/b/package.json", R"({"name":"x","version":"2.0.0"})");
  write_file(dir / "Packages/a/package.json", R"({"name":"x","version":"1.0.0"})");
  write_file(dir / "Packages/ab/package.json", R"({"name":"y","version":"1.0.0"})");
  write_file(dir / "Packages/c/package.json", R"({"version":"1.0.0"})");
  write_file(dir / "Packages/d/package.json", "broken");
  write_file(dir / "Packages/file.json", "{}");
  fs::create_directories(dir / "Packages/e");
  // Folders are taken in name order: a puts x first, ab adds y, then b overwrites the value of x
  // but keeps its position. The nameless c, the unparsable d, the empty e and the loose file are
  // skipped without an error.
  const auto scan = scan_embedded_packages(project);
  ASSERT_EQ(scan.size(), 2u);
  EXPECT_EQ(scan.entries()[0].first, "x");
  EXPECT_EQ(scan.entries()[0].second.version, "2.0.0");  // folder b's, in folder a's place
  EXPECT_EQ(scan.entries()[1].first, "y");
  EXPECT_EQ(read_embedded_package(project, "ab")->name, "y");
  EXPECT_FALSE(read_embedded_package(project, "d"));
  // This path would lead to the valid package in folder a, so the empty result comes from refusing
  // the name, not from a missing file.
  EXPECT_FALSE(read_embedded_package(project, "../Packages/a"));
  EXPECT_FALSE(read_embedded_package(project, "missing"));
}

}  // namespace
}  // namespace kiv
