// The link sweep and unlinking over real project folders: what is rewritten, what is recorded as
// the project's own settings, and what is left alone.
#include <gtest/gtest.h>

#include "kiv-core/accelerator/editor_settings.hpp"
#include "kiv-core/accelerator/link_keys.hpp"
#include "kiv-core/accelerator/project_linking.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_project_fixture.hpp"

namespace accel = kiv::accelerator;
namespace fs = std::filesystem;
using orvane::testing::editor_settings_asset;
using orvane::testing::editor_settings_of;
using orvane::testing::make_unity_project;
using orvane::testing::TempDir;

namespace {

// Only the switch is set; a test that needs namespaces of its own turns them on afterwards.
accel::AcceleratorPrefs linking_on() {
  accel::AcceleratorPrefs prefs;
  prefs.enabled = true;
  return prefs;
}

// Sweeps take and report projects as path strings. The order of the arguments is kept, which
// matters because the results are compared as whole lists.
std::vector<std::string> strings(std::initializer_list<fs::path> paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

TEST(AcceleratorLinking, AnEndpointChangeKeepsTheUsersOwnSettings) {
  TempDir dir;
  const std::string own = editor_settings_asset(2, "old.host:9000", "mine");
  const auto project = make_unity_project(dir.path(), "Game", "2022.3.10f1", own);
  auto prefs = linking_on();
  const auto projects = strings({project});

  auto first = accel::sweep_project_links(prefs, projects, "127.0.0.1:10080", std::nullopt);
  EXPECT_EQ(first.linked, projects);
  ASSERT_EQ(prefs.linked.size(), 1u);
  // Mode, endpoint and prefix repeat the values given to `own`; the four flags are those the
  // fixture's asset holds. The fields are filled by position, so their order matters here.
  const accel::PreviousSettings users{2, "old.host:9000", "mine", false, true, true, false};
  EXPECT_EQ(prefs.linked[0].second.previous, users);

  // The endpoint moves, and then only the prefix: the user's settings stay what to restore.
  auto second = accel::sweep_project_links(prefs, projects, "10.0.0.5:10080", std::nullopt);
  // A project that is already linked is reported as linked again when its endpoint changes, since
  // its file had to be rewritten.
  EXPECT_EQ(second.linked, projects);
  EXPECT_EQ(prefs.linked[0].second.endpoint, "10.0.0.5:10080");
  EXPECT_EQ(prefs.linked[0].second.previous, users);
  prefs.per_project_namespaces = true;
  accel::sweep_project_links(prefs, projects, "10.0.0.5:10080", std::nullopt);
  // The prefix is the project's name and the major.minor of its editor: "Game" with 2022.3.10f1
  // gives "Game_2022.3".
  EXPECT_EQ(prefs.linked[0].second.namespace_prefix, "Game_2022.3");
  EXPECT_EQ(prefs.linked[0].second.previous, users);

  auto unlinked = accel::unlink_project_settings(prefs, project);
  ASSERT_TRUE(unlinked.has_value()) << unlinked.error();
  EXPECT_EQ(*unlinked, projects);
  // The whole text is compared, so unlinking must restore every setting and leave the rest of the
  // file as it was.
  EXPECT_EQ(editor_settings_of(project), own);
  EXPECT_TRUE(prefs.linked.empty());
}

TEST(AcceleratorLinking, UnlinkingLeavesAloneWhatTheLauncherDoesNotManage) {
  TempDir dir;
  // These settings name the very endpoint used by the sweep below. Being alike is not enough:
  // without a recorded entry the project counts as the user's own.
  const std::string pointing = editor_settings_asset(1, "127.0.0.1:10080", "team");
  const auto never_linked = make_unity_project(dir.path(), "Never", "", pointing);
  const auto moved =
      make_unity_project(dir.path(), "Moved", "", editor_settings_asset(0, "", "default"));
  auto prefs = linking_on();
  // Only `moved` is passed in, so `never_linked` gets no entry.
  accel::sweep_project_links(prefs, strings({moved}), "127.0.0.1:10080", std::nullopt);
  ASSERT_EQ(prefs.linked.size(), 1u);
  // The user points the project at another server by hand.
  const std::string by_hand = editor_settings_asset(1, "other.host:10080", "theirs");
  orvane::testing::write_file(moved / "ProjectSettings" / "EditorSettings.asset", by_hand);

  // Having nothing to restore is a success with an empty list, not an error.
  for (const auto& project : {never_linked, moved}) {
    SCOPED_TRACE(project);
    auto unlinked = accel::unlink_project_settings(prefs, project);
    ASSERT_TRUE(unlinked.has_value()) << unlinked.error();
    EXPECT_TRUE(unlinked->empty());
  }
  EXPECT_EQ(editor_settings_of(never_linked), pointing);
  EXPECT_EQ(editor_settings_of(moved), by_hand);
  // The entry of `moved` is dropped although its file was left alone, so a later unlink has no
  // stale settings to write over the user's choice.
  EXPECT_TRUE(prefs.linked.empty());
}

// Four projects are linked alike and then brought into different states, so that a single sweep
// with linking off has to treat each in its own way.
TEST(AcceleratorLinking, SweepingOffRestoresKeepsAndDrops) {
  TempDir dir;
  const std::string mode0 = editor_settings_asset(0, "", "default");
  const auto restored = make_unity_project(dir.path(), "Restored", "", mode0);
  const auto by_hand = make_unity_project(dir.path(), "ByHand", "", mode0);
  const auto unmounted = make_unity_project(dir.path(), "Unmounted", "", mode0);
  const auto open = make_unity_project(dir.path(), "Open", "", mode0);
  auto prefs = linking_on();
  const auto all = strings({restored, by_hand, unmounted, open});
  ASSERT_EQ(accel::sweep_project_links(prefs, all, "h:1", std::nullopt).linked, all);

  orvane::testing::write_file(by_hand / "ProjectSettings" / "EditorSettings.asset",
                              editor_settings_asset(1, "elsewhere:2", "x"));
  // The recorded path no longer exists, as when a drive is not mounted.
  fs::rename(unmounted, dir / "away");
  fs::create_directories(open / "Temp");
  orvane::testing::write_file(open / "Temp" / "UnityLockfile", "");
  // `flock -o` closes the lock file before it runs the command, so flock itself holds the lock for
  // as long as the shell and its sleep last. The file alone would not do: the project counts as
  // open because the lock is held.
  orvane::testing::BackgroundProcess editor({"flock", "-o",
                                             (open / "Temp" / "UnityLockfile").string(), "sh", "-c",
                                             "echo locked; exec sleep 120"});
  // The line is printed only once the lock is taken. Without waiting for it, the sweep could run
  // first and find the project closed.
  ASSERT_EQ(editor.first_line(), "locked");

  prefs.enabled = false;
  const auto sweep = accel::sweep_project_links(prefs, all, "h:1", std::nullopt);
  // `by_hand` appears in none of the lists: its file now names another server, so there is nothing
  // to restore and only its entry goes.
  EXPECT_EQ(sweep.unlinked, strings({restored}));
  EXPECT_EQ(sweep.skipped, strings({open}));
  EXPECT_TRUE(sweep.errors.empty());
  EXPECT_EQ(editor_settings_of(restored), mode0);
  // The folder that is gone for now and the open project keep their entries.
  ASSERT_EQ(prefs.linked.size(), 2u);
  EXPECT_EQ(prefs.linked[0].first, unmounted.string());
  EXPECT_EQ(prefs.linked[1].first, open.string());

  // The sweep passes over an open project quietly, while a direct request is refused with a
  // message for the user.
  auto refused = accel::unlink_project_settings(prefs, open);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "This project is open in Unity. Close it first.");
  // Unlinking the missing folder by hand lets its entry go.
  EXPECT_EQ(accel::unlink_project_settings(prefs, unmounted).value(), std::vector<std::string>{});
  // The entry that is left belongs to the open project, which the refusal did not touch.
  EXPECT_EQ(prefs.linked.size(), 1u);
}

TEST(AcceleratorLinking, NamespacesPathsAndOnlyOneProject) {
  TempDir dir;
  const std::string mode0 = editor_settings_asset(0, "", "default");
  // The name is cleaned for use as a prefix: the space and the bracket together become one "_",
  // and the closing ")!" leaves nothing behind, giving "Tiny_Planet_final".
  const auto tiny = make_unity_project(dir.path(), "Tiny Planet (final)!", "2022.3.10f1", mode0);
  const auto bare = make_unity_project(dir.path(), "Bare", "", mode0);
  auto prefs = linking_on();
  prefs.per_project_namespaces = true;
  const auto projects = strings({tiny, bare});

  // Only the project named, written with a trailing "/".
  auto sweep = accel::sweep_project_links(prefs, projects, "h:1", fs::path(tiny.string() + "/"));
  EXPECT_EQ(sweep.linked, strings({tiny}));
  // The leading spaces and the line break are part of the search, so a longer or shorter prefix
  // would not match.
  EXPECT_NE(
      editor_settings_of(tiny).find("  m_CacheServerNamespacePrefix: Tiny_Planet_final_2022.3\n"),
      std::string::npos);
  // `bare` is in the list of projects too, but the filter keeps the sweep away from it.
  EXPECT_EQ(editor_settings_of(bare), mode0);

  prefs.per_project_namespaces = false;
  accel::sweep_project_links(prefs, projects, "h:1", std::nullopt);
  // The shared prefix still carries the editor's major.minor where it is known; `bare` has no
  // version and gets "orvane" alone.
  EXPECT_NE(editor_settings_of(tiny).find("m_CacheServerNamespacePrefix: orvane_2022.3\n"),
            std::string::npos);
  EXPECT_NE(editor_settings_of(bare).find("m_CacheServerNamespacePrefix: orvane\n"),
            std::string::npos);
  // Any number of trailing slashes must lead to the same entry, or a project could be recorded
  // twice.
  EXPECT_NE(accel::find_linked_entry(prefs.linked, fs::path(tiny.string() + "//")), nullptr);
}

TEST(AcceleratorLinking, ProjectRows) {
  TempDir dir;
  const auto linked = make_unity_project(dir.path(), "Linked", "6000.0.1f1",
                                         editor_settings_asset(1, "h:1", "team"));
  // A project whose settings have no cache server keys: it is valid, but not supported.
  const auto old = make_unity_project(dir.path(), "Old", "", "EditorSettings:\n  x: 1\n");
  fs::create_directories(dir / "Plain");
  accel::AcceleratorPrefs prefs;
  // The entry is written by hand, with no previous settings, so the row is built without a sweep.
  // It matches the file's endpoint and prefix.
  prefs.linked.emplace_back(linked.string(), accel::LinkedProject{"h:1", "team", std::nullopt});
  // The compact text is compared whole, which pins the order of the keys and the use of null as
  // well as the values.
  auto row = [&](const fs::path& p) {
    return orvane::platform::json::to_compact(accel::build_project_view(p, prefs, "h:1"));
  };
  EXPECT_EQ(row(linked),
            R"({"path":")" + linked.string() +
                R"(","name":"Linked","unityVersion":"6000.0.1f1","supported":true,"linked":true,)"
                R"("managed":true,"namespacePrefix":"team","endpoint":"h:1",)"
                R"("importResultCaching":false,"openInUnity":false,"error":null})");
  EXPECT_EQ(row(old), R"({"path":")" + old.string() +
                          R"(","name":"Old","unityVersion":null,"supported":false,"linked":false,)"
                          R"("managed":false,"namespacePrefix":null,"endpoint":null,)"
                          R"("importResultCaching":null,"openInUnity":false,"error":null})");
  // A folder that is no project still gives a row, with the reason in it, so one bad path does not
  // cost the caller the whole list.
  const auto plain = row(dir / "Plain");
  EXPECT_NE(plain.find(R"("supported":false)"), std::string::npos);
  EXPECT_NE(plain.find("is not a Unity project"), std::string::npos);
}
