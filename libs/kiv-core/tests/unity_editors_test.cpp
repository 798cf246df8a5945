// Unity editor discovery over Hub files and editor folders laid out in a temporary home.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-core/unity/unity_editors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

// <folder>/<version>/Editor/Unity, as the Hub installs an editor.
fs::path make_editor(const fs::path& folder, std::string_view version) {
  const fs::path exe = folder / version / "Editor" / "Unity";
  fs::create_directories(exe.parent_path());
  // The program can be empty, as the tests below find such editors all the same.
  write_file(exe, "");
  return exe;
}

std::vector<std::string> versions(const std::vector<kiv::UnityEditor>& editors) {
  std::vector<std::string> out;
  for (const auto& e : editors) out.push_back(e.version);
  return out;
}

}  // namespace

// Several sources name the same editors, and the test fixes which one wins, what is dropped and
// how the result is sorted: newest version first, with the editor of no known version last.
TEST(UnityEditors, HubFilesAndFoldersInTheirOrder) {
  TempDir t;
  const fs::path hub = t / "hub", folder = t / "Hub" / "Editor", secondary = t / "second";
  const fs::path listed = make_editor(t / "elsewhere", "6000.5.9f1");
  make_editor(folder, "6000.5.9f1");
  make_editor(folder, "2022.3.10f1");
  make_editor(folder, "6000.0.23f1");
  make_editor(folder, "6000.5");  // not a full version: dropped
  const fs::path custom = make_editor(t / "custom", "whatever");
  const fs::path from_meta = make_editor(t / "meta", "2021.3.1f1");
  const fs::path second = make_editor(secondary, "2020.1.1f1");
  make_editor(secondary, "2022.3.10f1");
  // Covers the shapes an entry can take: location as a list or a bare string, with or without a
  // version. The 9.9.9f9 entry points to a path that doesn't exist and is dropped. An entry
  // without a version takes it from the folder name, as with 2021.3.1f1; the folder "whatever"
  // gives none, so that editor is called "custom". Doubled braces come out of fmt as single ones.
  write_file(
      hub / "editors-v2.json",
      fmt::format(R"({{"data":[{{"version":"6000.5.9f1","location":["{}"]}},{{"location":"{}"}},)"
                  R"({{"version":"9.9.9f9","location":["{}/missing"]}},{{"location":["{}"]}}]}})",
                  listed.string(), custom.string(), t.path().string(), from_meta.string()));
  write_file(hub / "editors.json",
             fmt::format(R"({{"custom":{{"location":["{}"]}}}})", custom.string()));
  write_file(hub / "installedEditorBinaryMetadata.json",
             fmt::format(R"({{"{}":{{}}}})", from_meta.string()));
  write_file(hub / "secondaryInstallPath.json", fmt::format(R"("{}")", secondary.string()));

  const auto editors = kiv::collect_unity_editors(hub, {folder});
  EXPECT_EQ(versions(editors), (std::vector<std::string>{"6000.5.9f1", "6000.0.23f1", "2022.3.10f1",
                                                         "2021.3.1f1", "2020.1.1f1", "custom"}));
  // Both the Hub's list and the default folder have 6000.5.9f1; the listed path wins.
  EXPECT_EQ(editors[0].path, listed);
  // This version is in the default and the secondary folder, and the secondary one wins.
  EXPECT_EQ(kiv::find_editor_by_version(editors, "2022.3.10f1")->path,
            secondary / "2022.3.10f1" / "Editor" / "Unity");
  EXPECT_EQ(kiv::find_editor_by_version(editors, "2020.1.1f1")->path, second);
  // Versions match by exact case, so F1 does not find f1.
  EXPECT_EQ(kiv::find_editor_by_version(editors, "6000.5.9F1"), std::nullopt);

  // Malformed Hub files are skipped.
  write_file(hub / "editors-v2.json", "{not json");
  write_file(hub / "secondaryInstallPath.json", "\"\"");
  // 2020.1.1f1 was found only through the secondary folder and goes with it. The others survive
  // because another source still names them: the default folder, the metadata file for 2021.3.1f1
  // and editors.json for the custom one.
  EXPECT_EQ(versions(kiv::collect_unity_editors(hub, {folder})),
            (std::vector<std::string>{"6000.5.9f1", "6000.0.23f1", "2022.3.10f1", "2021.3.1f1",
                                      "custom"}));
}

TEST(UnityEditors, WhereTheHubFilesAre) {
  TempDir t;
  {
    ScopedEnv home("HOME", t.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(kiv::unity_hub_config_dir(), t / ".config" / "UnityHub");
    EXPECT_EQ(kiv::default_editor_folders(), std::vector<fs::path>{t / "Unity" / "Hub" / "Editor"});
  }
  // The overrides above ended with their block. With HOME unset, the Hub's folder can still come
  // from XDG_CONFIG_HOME, but the editor folders hang off the home and the list is empty.
  ScopedEnv home("HOME", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(kiv::unity_hub_config_dir(), fs::path("/cfg/UnityHub"));
  EXPECT_TRUE(kiv::default_editor_folders().empty());
}

TEST(UnityEditors, ModulesFromThePlaybackEnginesOrModulesJson) {
  TempDir t;
  const fs::path root = t / "6000.5.9f1";
  const kiv::UnityEditor editor{"6000.5.9f1", make_editor(t.path(), "6000.5.9f1")};
  const std::vector<std::string> all(kiv::BUILD_TARGET_MODULES.begin(),
                                     kiv::BUILD_TARGET_MODULES.end());
  // The file starts with a UTF-8 byte order mark, which the reader has to skip. Only selected
  // entries count, and the result follows the order of the list passed in, not the file's:
  // linux-il2cpp comes first here but second in the result.
  write_file(
      root / "modules.json",
      "\xEF\xBB\xBF"
      R"([{"id":"linux-il2cpp","selected":true},{"id":"mac-mono","selected":false},{"id":"windows-mono","selected":true}])");
  EXPECT_EQ(kiv::read_editor_modules(root, all),
            (std::vector<std::string>{"windows-mono", "linux-il2cpp"}));

  // Once PlaybackEngines has content, it decides and modules.json no longer counts: windows-mono
  // disappears and the unselected mac-mono appears. Only folders count, so the plain file ending
  // in il2cpp adds nothing, and the Variations folder is found in either case.
  const fs::path variations =
      root / "Editor" / "Data" / "PlaybackEngines" / "LinuxStandaloneSupport" / "VARIATIONS";
  fs::create_directories(variations / "linux64_player_development_mono");
  write_file(variations / "linux64_player_nondevelopment_il2cpp", "a file, not a folder");
  fs::create_directories(root / "Editor" / "Data" / "PlaybackEngines" / "MacStandaloneSupport" /
                         "Variations" / "x_mono");
  const auto info = kiv::describe_editor(editor);
  EXPECT_EQ(info.modules, (std::vector<std::string>{"mac-mono", "linux-mono"}));
  EXPECT_EQ(orvane::platform::json::Value(info.version),
            orvane::platform::json::Value("6000.5.9f1"));
  // Being in the second list is enough, even with the first one empty.
  EXPECT_TRUE(kiv::module_installed({}, {"android"}, "android"));
  EXPECT_EQ(kiv::format_hub_install_link("6000.5.9f1", "abc"), "unityhub://6000.5.9f1/abc");
}
