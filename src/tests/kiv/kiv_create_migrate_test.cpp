// Creating projects from templates and taking VPM projects under kiv, through the dispatcher,
// against the fake repository serving real archives.
#include <fmt/format.h>

#include "kiv/launcher_prefs.hpp"
#include "tests/kiv/kiv_archives.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace kv = orvane::kiv;
using namespace orvane::testing;

namespace {

// KivTest's constructor has run before this one, so the temporary home, the fake registry and an
// empty `kiv.json` are already there. Listing the archives under that same name puts them at the
// address the launcher state has as its registry.
class KivCreate : public KivTest {
 protected:
  // The parent folder is made up front, so a test can hash it before a request and see afterwards
  // whether a refused one left something behind.
  KivCreate() {
    fs::create_directories(parent);
    // Two template packages on the built-in registry, one from an unverified publisher, and the
    // package the local template asks for.
    const std::map<std::string, std::string> files = {
        {"Assets/Scene.unity", "scene"},
        {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n"}};
    // By version order 1.1.0-rc.1 is above 1.0.0, so a choice made on the highest number alone
    // would take the candidate. The first test relies on both being listed.
    publish_archives(
        registry, "kiv.json",
        {{"com.t.base", "1.0.0", R"("kivType": "template", "unity": "2022.3",)", files},
         {"com.t.base", "1.1.0-rc.1", R"("kivType": "template", "unity": "2022.3",)", files},
         {"com.t.community", "1.0.0", R"("kivType": "template", "unity": "2022.3",)", files, false,
          R"({"id": "p2", "handle": "someone", "verified": false})"},
         {"com.dep.pkg", "1.4.0", "", {{"Runtime/dep.txt", "dep"}}}});
    // The local template has no archive of its own: it names a base package and the range
    // `^1.0.0`, which means 1.0.0 up to but not including 2.0.0. The listed 1.4.0 falls inside it.
    write_file(
        kiv_home() / "templates/com.me.avatar/template.kivtemplate",
        R"({"kivTemplate": 1, "id": "com.me.avatar", "base": "com.t.base", "kivDependencies": {"com.dep.pkg": "^1.0.0"}})");
  }

  // The request goes in as raw JSON, so the same helper carries the object form and the positional
  // array form.
  CommandAnswer create(std::string_view request) {
    return call("kiv_create_project", fmt::format(R"({{"request": {}}})", request));
  }
  // Only the parent path is escaped. `tmpl` and `name` are pasted between quotes and must hold no
  // quote or backslash, and `extra` must bring its own leading comma, as in `, "unity":
  // "2022.3.9f1"`.
  std::string request(std::string_view tmpl, std::string_view name, std::string_view extra = "") {
    return fmt::format(R"({{"template": "{}", "parentDir": {}, "name": "{}"{}}})", tmpl,
                       json_text(parent.string()), name, extra);
  }

  fs::path parent = home / "Documents" / "Made";
};

TEST_F(KivCreate, ALocalTemplateMakesAProjectAndInstallsWhatItAsks) {
  // The name is padded and the editor version differs from the archive's 2022.3.5f1, so the checks
  // below show the trimming and the override at work.
  const auto got = create(request("com.me.avatar", "  Avatar  ", R"(, "unity": "2022.3.9f1")"));
  ASSERT_TRUE(got.ok) << got.json;
  const fs::path project = parent / "Avatar";
  const auto v = orvane::platform::json::parse(got.json).value();
  EXPECT_EQ(v.find("status")->as_string(), "created");
  EXPECT_EQ(v.find("path")->as_string(), project.string());
  // The answer names the base package that was unpacked, not the id `com.me.avatar` that was asked
  // for.
  EXPECT_EQ(v.find("template")->as_string(), "com.t.base");
  EXPECT_EQ(v.find("templateVersion")->as_string(), "1.0.0") << "the newest release, not the rc";
  // The compact text is compared whole, so a change in member order fails here as well as a change
  // in value.
  EXPECT_EQ(
      orvane::platform::json::to_compact(*v.find("resolve")),
      R"({"status":"applied","installed":[["com.dep.pkg","1.4.0"]],"removed":[],"unchanged":0,"upmSet":[],"upmRemoved":[],"legacyRemoved":[],"warnings":[]})");
  EXPECT_EQ(v.find("editor")->find("version")->as_string(), "2022.3.9f1");
  // The archive's own file says 2022.3.5f1, so finding 2022.3.9f1 proves it was rewritten for the
  // requested editor.
  EXPECT_NE(
      read_file(project / "ProjectSettings/ProjectVersion.txt").find("m_EditorVersion: 2022.3.9f1"),
      std::string::npos);
  EXPECT_EQ(read_file(project / "Packages/com.dep.pkg/Runtime/dep.txt"), "dep");
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects.front(), project.string());
}

TEST_F(KivCreate, AnUnapprovedTemplateAsksAndABadRequestIsRefusedBeforeAnythingIsMade) {
  // The same hash serves twice: after the approval question and after the refused requests.
  const std::string before = tree_hash(parent);
  const auto asked = create(request("com.t.community", "P"));
  // Needing approval is a successful answer with its own status, not an error, so a caller has to
  // read `status` before taking the project as made.
  ASSERT_TRUE(asked.ok) << asked.json;
  // The raw string uses the delimiter `j` because its text contains `(p2)"`, whose `)"` would end
  // a plain `R"(` literal.
  EXPECT_EQ(
      asked.json,
      R"j({"status":"needsApproval","items":[{"name":"com.t.community","origin":"community","who":"someone (p2)","key":"publisher:p2"}]})j");
  EXPECT_EQ(tree_hash(parent), before);

  // The names `a:b` and `..` test the project name; the other two cases keep a good name and vary
  // the parent, one relative and one blank.
  struct Case {
    std::string request;
    std::string error;
  } cases[] = {
      {request("com.me.avatar", "a:b"),
       "choose a project name without slashes or special characters"},
      {request("com.me.avatar", ".."),
       "choose a project name without slashes or special characters"},
      {R"({"template": "com.me.avatar", "parentDir": "rel/dir", "name": "P"})",
       "`rel/dir` is not an absolute path; choose the parent folder by its full path"},
      {R"({"template": "com.me.avatar", "parentDir": "  ", "name": "P"})",
       "choose the folder to create the project in"},
  };
  for (const auto& c : cases) {
    const auto got = create(c.request);
    EXPECT_FALSE(got.ok) << c.request;
    // A failed call answers with a bare JSON string, hence the expected text goes through
    // `json_text` first.
    EXPECT_EQ(got.json, json_text(c.error)) << c.request;
  }
  EXPECT_EQ(tree_hash(parent), before);
  // Nothing was made beside the launcher's working folder either.
  EXPECT_FALSE(fs::exists(fs::current_path() / "rel"));
  // A blank parent joined with the name `P` would resolve to `P` in the working folder, just as
  // `rel/dir` would have made `rel` there.
  EXPECT_FALSE(fs::exists(fs::current_path() / "P"));

  // The array form, approving the publisher: the project is made.
  const auto approved = create(fmt::format(
      R"(["com.t.community", {}, "P", null, ["publisher:p2"]])", json_text(parent.string())));
  // The approval passed is the `key` value from the earlier answer, `publisher:p2`, so a caller
  // can send back what it was given unchanged.
  ASSERT_TRUE(approved.ok) << approved.json;
  EXPECT_TRUE(fs::is_regular_file(parent / "P/Assets/Scene.unity"));
}

using KivMigrate = KivTest;

TEST_F(KivMigrate, VrchatPackagesStayTheRestMoveAndAreInstalled) {
  // `com.vrchat.base` is not published here, so a migration that tried to install it as well would
  // find no listing for it.
  publish_archives(registry, "kiv.json", {{"com.third.x", "1.0.0", "", {{"x.txt", "x"}}}});
  const fs::path kept = home / "Documents" / "Kept";
  const fs::path moved = home / "Documents" / "Moved";
  for (const auto& p : {kept, moved})
    write_tree(p, {{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n"}});
  // This project mixes both kinds of package, so its VPM manifest has to survive; the next one has
  // only `com.third.x`, so nothing is left to keep.
  write_tree(
      kept,
      {{"Packages/vpm-manifest.json",
        R"({"dependencies": {"com.vrchat.base": {"version": "3.5.0"}, "com.third.x": {"version": "^1.0.0"}}, "locked": {"com.vrchat.base": {"version": "3.5.0", "dependencies": {}}, "com.third.x": {"version": "1.0.0", "dependencies": {}}}})"}});
  write_tree(
      moved,
      {{"Packages/vpm-manifest.json",
        R"({"dependencies": {"com.third.x": {"version": "^1.0.0"}}, "locked": {"com.third.x": {"version": "1.0.0", "dependencies": {}}}})"}});

  const auto one =
      call("kiv_migrate_project", fmt::format(R"({{"path": {}}})", json_text(kept.string())));
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_EQ(
      one.json,
      R"({"moved":["com.third.x"],"keptInVpm":["com.vrchat.base"],"resolve":{"status":"applied","installed":[["com.third.x","1.0.0"]],"removed":[],"unchanged":0,"upmSet":[],"upmRemoved":[],"legacyRemoved":[],"warnings":[]}})");
  // Each name stood under both `dependencies` and `locked`. Searching the whole text for
  // `com.third.x` therefore fails if either section still mentions it.
  const std::string vpm = read_file(kept / "Packages/vpm-manifest.json");
  EXPECT_NE(vpm.find("com.vrchat.base"), std::string::npos);
  EXPECT_EQ(vpm.find("com.third.x"), std::string::npos);
  EXPECT_EQ(read_file(kept / "Packages/com.third.x/x.txt"), "x");

  const std::string args = fmt::format(R"({{"path": {}}})", json_text(moved.string()));
  const auto two = call("kiv_migrate_project", args);
  ASSERT_TRUE(two.ok) << two.json;
  // With its last package moved, the manifest is deleted rather than left empty.
  EXPECT_FALSE(fs::exists(moved / "Packages/vpm-manifest.json"));
  // The most recently migrated project comes first, so the order is the reverse of the two calls.
  EXPECT_EQ(kv::load_launcher_prefs(config()).projects,
            (std::vector<std::string>{moved.string(), kept.string()}));
  // Hashed after the successful migration, so the comparison at the end covers only what the
  // repeated call does. That call is refused because the first one removed the manifest.
  const std::string tree = tree_hash(moved);
  const auto again = call("kiv_migrate_project", args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json,
            json_text(moved.string() + " has no Packages/vpm-manifest.json; nothing to migrate"));
  EXPECT_EQ(tree_hash(moved), tree);
}

}  // namespace
