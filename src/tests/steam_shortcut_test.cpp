/*
 * Checks how the launcher's two library entries and their pictures are put into, kept in and taken
 * out of Steam user folders. Each test builds a fresh Steam home, derives the specs from a program
 * path and passes them to write_steam_shortcut, or lets apply_steam_shortcut_everywhere do this
 * for every user folder. The result is true for a change, false when nothing had to change, or an
 * error. The written file is then read back by the separate Python reader, so a mistake shared by
 * the launcher's own VDF reader and writer would still show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "launcher-core/vdf/binary_vdf.hpp"
#include "steam_fixture.hpp"
#include "steamvr/file_bytes.hpp"
#include "steamvr/steam_library.hpp"
#include "steamvr/steam_shortcut.hpp"
#include "support/log_capture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace steamvr = orvane::steamvr;
using orvane::core::VdfEntry;
using orvane::core::VdfValue;
using orvane::testing::read_file;
using orvane::testing::SteamFixture;
using orvane::testing::write_file;

namespace {

// Nothing creates this program: the specs come from the path alone. The space in the folder name
// makes the quotes around Exe and StartDir matter.
const fs::path kExe = "/opt/Orvane Launcher/orvane-launcher";

VdfValue map(std::vector<VdfEntry> entries) {
  return VdfValue{std::move(entries)};
}
VdfValue text(std::string s) {
  return VdfValue{std::move(s)};
}

// A shortcuts.vdf holding these library entries.
std::string shortcuts_file(std::vector<VdfEntry> entries, std::vector<VdfEntry> extra_root = {}) {
  std::vector<VdfEntry> root = std::move(extra_root);
  // The list goes in front of the extra root entries, so "shortcuts" is root entry 0 and the first
  // extra one is entry 1; the tests index the parsed document by these positions.
  root.insert(root.begin(), VdfEntry{"shortcuts", map(std::move(entries))});
  std::string out;
  orvane::core::write_binary_vdf(root, out);
  return out;
}

// An entry with just two fields and no appid. Name "A" gives the Exe "/games/A" with the quotes as
// part of the text, the form in which the launcher's own entries are written too.
VdfEntry other_game(std::string key, std::string name) {
  return {std::move(key), map({{"AppName", text(name)}, {"Exe", text("\"/games/" + name + "\"")}})};
}

// One "key:AppName" string per entry in file order, such as "0:A", so one comparison covers
// numbering, order and names. The lookups are not checked: an entry must have both fields.
std::vector<std::string> keys_and_names(const json::Value& shortcuts) {
  std::vector<std::string> out;
  for (const auto& s : shortcuts.items())
    out.push_back(s.find("key")->as_string() + ":" + s.find("AppName")->as_string());
  return out;
}

// Paths come spec by spec, with the pictures of one entry together. The size checks depend on this
// order.
std::vector<fs::path> all_art(const fs::path& config, const steamvr::SteamShortcutSpecs& specs) {
  std::vector<fs::path> files;
  for (const auto& spec : specs)
    for (const auto& p : steamvr::steam_grid_art_paths(config / "grid", spec.appid))
      files.push_back(p);
  return files;
}

}  // namespace

TEST(SteamShortcut, NewEntriesAsOurOwnReaderSeesThemWithTheirPictures) {
  SteamFixture steam;
  const auto config = steam.add_user("12345");
  const auto specs = steamvr::launcher_shortcut_specs(kExe);

  // A dry run answers like a write and creates nothing, not even the grid folder.
  ASSERT_EQ(steamvr::write_steam_shortcut(config, specs, true, false), true);
  EXPECT_TRUE(fs::is_empty(config));

  // From here the last argument is true, so the change the dry run announced is really written.
  ASSERT_EQ(steamvr::write_steam_shortcut(config, specs, true, true), true);
  const auto found = orvane::testing::read_shortcuts_with_oracle(config / "shortcuts.vdf");
  ASSERT_TRUE(found.is_array());
  EXPECT_EQ(keys_and_names(found), (std::vector<std::string>{"0:PELLIX", "1:PELLIX Desktop"}));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& s = found[i];
    EXPECT_EQ(s.find("Exe")->as_string(), "\"/opt/Orvane Launcher/orvane-launcher\"");
    // The appid stored in the file has to agree both with the one the reader reports as computed
    // and with the one in the specs, which also names the pictures.
    EXPECT_EQ(s.find("appid")->as_uint(), s.find("computed_appid")->as_uint());
    EXPECT_EQ(s.find("appid")->as_uint(), specs[i].appid);
    // Just the first entry, the one launched with mode=vr, is flagged for VR; the desktop entry
    // must carry an explicit 0, not lack the field.
    EXPECT_EQ(json::to_compact(*s.find("fields")->find("OpenVR")),
              i == 0 ? R"({"int32":1})" : R"({"int32":0})");
    EXPECT_EQ(s.find("fields")->find("StartDir")->as_string(), "\"/opt/Orvane Launcher\"");
    EXPECT_EQ(s.find("fields")->find("icon")->as_string(),
              (config / "grid" / (std::to_string(specs[i].appid) + "_icon.png")).string());
  }
  EXPECT_EQ(found[0].find("LaunchOptions")->as_string(),
            "ov-launcher://launch/pellixV7qK2mZr8Xw3NtA?mode=vr");
  EXPECT_EQ(found[1].find("LaunchOptions")->as_string(),
            "ov-launcher://launch/pellixV7qK2mZr8Xw3NtA?mode=desktop");
  // Compares the field names in order as well as in spelling, so adding, renaming or moving a
  // field in the writer means changing this list.
  EXPECT_EQ(
      json::to_compact(*found[0].find("keys")),
      R"(["appid","AppName","Exe","StartDir","icon","LaunchOptions","IsHidden","AllowDesktopConfig",)"
      R"("AllowOverlay","OpenVR","ShortcutPath","Devkit","DevkitGameID","DevkitOverrideAppID",)"
      R"("LastPlayTime","FlatpakAppID","sortas","tags"])");

  const auto art = all_art(config, specs);
  // The name has to start with ten digits, so the appid must be in unsigned decimal. Written as a
  // signed number, an appid with its top bit set would start with a minus sign and fail here.
  for (const auto& p : art)
    EXPECT_EQ(p.filename().string().substr(0, 10).find_first_not_of("0123456789"),
              std::string::npos)
        << p;
  const std::vector<std::string> one_set = {"460x215 RGB PNG", "600x900 RGB PNG",
                                            "1920x620 RGB JPEG", "1200x191 RGBA PNG",
                                            "512x512 RGBA PNG"};
  // Both entries use the same set of five pictures, so the expected list is that set twice, in the
  // order all_art gives.
  auto both = one_set;
  both.insert(both.end(), one_set.begin(), one_set.end());
  EXPECT_EQ(orvane::testing::picture_sizes(art), both);
  EXPECT_EQ(fs::file_size(art[0]), 156104u);

  // Again: nothing changes, not a byte and not a modification time.
  std::vector<fs::path> files = art;
  files.push_back(config / "shortcuts.vdf");
  // Content and time are taken before the repeated calls. Content alone would not reveal a file
  // rewritten with the same bytes.
  std::vector<std::pair<std::string, fs::file_time_type>> before;
  for (const auto& f : files) before.emplace_back(read_file(f), fs::last_write_time(f));
  EXPECT_EQ(steamvr::write_steam_shortcut(config, specs, true, false), false);
  EXPECT_EQ(steamvr::write_steam_shortcut(config, specs, true, true), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(read_file(files[i]), before[i].first);
    EXPECT_EQ(fs::last_write_time(files[i]), before[i].second);
  }
  // The temporary file beside shortcuts.vdf must not outlive the write.
  EXPECT_FALSE(fs::exists(config / "shortcuts.vdf.orvane-tmp"));
}

TEST(SteamShortcut, PlacesAndTakesOverEntriesAmongTheUsersOwn) {
  const auto specs = steamvr::launcher_shortcut_specs(kExe);
  // An entry to be recognised as the launcher's own despite the lower-case field names and another
  // folder: the program's file name is the same. Its appid, -5, is 0xFFFFFFFB when read as
  // unsigned, the number used for the stale picture below.
  VdfEntry old_pellix{"1", map({{"appid", VdfValue{std::int32_t{-5}}},
                                {"appname", text("pellix")},
                                {"exe", text("\"/old/place/orvane-launcher\"")},
                                {"LastPlayTime", VdfValue{std::int32_t{1234}}},
                                {"tags", map({{"0", text("VR")}})}})};
  // Has the launcher entry's name but another program, so the name alone must not be enough to
  // claim it.
  VdfEntry other_exe{"1",
                     map({{"AppName", text("PELLIX")}, {"Exe", text("\"/x/not-the-launcher\"")}})};
  struct Case {
    const char* what;
    std::vector<VdfEntry> entries;
    std::vector<std::string> after;
  };
  // In the first case keys 0 and 2 are taken, so the two new entries get 1 and 3, and 1 is placed
  // between its neighbours. In the last, 0 and 1 are taken and the new ones get 2 and 3.
  const Case cases[] = {
      {"free keys are filled in number order",
       {other_game("0", "A"), other_game("2", "B")},
       {"0:A", "1:PELLIX", "2:B", "3:PELLIX Desktop"}},
      {"an entry of ours keeps its key and place",
       {other_game("0", "A"), old_pellix, other_game("2", "B")},
       {"0:A", "1:PELLIX", "2:B", "3:PELLIX Desktop"}},
      {"another program named PELLIX is left alone",
       {other_game("0", "A"), other_exe},
       {"0:A", "1:PELLIX", "2:PELLIX", "3:PELLIX Desktop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteamFixture steam;
    const auto config = steam.add_user("7");
    write_file(config / "shortcuts.vdf", shortcuts_file(c.entries, {{"other", text("kept")}}));
    // Pictures are named by appid, so this is where the old entry's pictures would be. The file is
    // put there in each case, whether or not the old entry is.
    const auto stale = steamvr::steam_grid_art_paths(config / "grid", 0xFFFFFFFBu);
    fs::create_directories(config / "grid");
    write_file(stale[0], "old picture");
    ASSERT_EQ(steamvr::write_steam_shortcut(config, specs, true, true), true);
    const auto found = orvane::testing::read_shortcuts_with_oracle(config / "shortcuts.vdf");
    EXPECT_EQ(keys_and_names(found), c.after);
    // The Python reader's answer covers the library entries, so the launcher's own reader is used
    // to see that the unrelated root entry is still there after them.
    const auto doc = orvane::core::read_binary_vdf_document(
        std::span(reinterpret_cast<const std::uint8_t*>(read_file(config / "shortcuts.vdf").data()),
                  fs::file_size(config / "shortcuts.vdf")));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)[1].key, "other");
    for (const auto& s : found.items()) {
      if (s.find("Exe")->as_string().find("not-the-launcher") != std::string::npos) {
        // Still just AppName and Exe: a foreign entry must not be filled up with the launcher's
        // fields. Cases without that program skip this check.
        EXPECT_EQ(s.find("keys")->size(), 2u);
      }
    }
    // Tells the case by its address, which works because the loop takes it by reference. Moving
    // the takeover case in the table means changing this index.
    const bool taken_over = &c == &cases[1];
    // Taking the entry over replaces appid -5, which leaves the old picture without an entry, so
    // it is deleted. In the other cases no entry of the launcher's had that appid, and the picture
    // stays.
    EXPECT_EQ(fs::exists(stale[0]), !taken_over);
    if (taken_over) {
      const auto& fields = *found[1].find("fields");
      EXPECT_EQ(json::to_compact(*fields.find("LastPlayTime")), R"({"int32":1234})");
      EXPECT_EQ(json::to_compact(*fields.find("tags")), R"([["0","VR"]])");
      EXPECT_EQ(found[1].find("appid")->as_uint(), specs[0].appid);
      // The old "appname" was the second field and is now "AppName" in the same position: the
      // field is renamed where it stands, not added a second time.
      EXPECT_EQ(found[1].find("keys")->items()[1].as_string(), "AppName");
    }
  }
}

// Removal goes by which entries are the launcher's, not by the keys or the number it once wrote.
TEST(SteamShortcut, DisablingTakesOutEveryEntryOfOursAndItsPictures) {
  SteamFixture steam;
  const auto config = steam.add_user("7");
  const auto specs = steamvr::launcher_shortcut_specs(kExe);

  // No file: nothing to take out, and nothing is created.
  EXPECT_EQ(steamvr::write_steam_shortcut(config, specs, false, true), false);
  EXPECT_TRUE(fs::is_empty(config));

  ASSERT_EQ(steamvr::write_steam_shortcut(config, specs, true, true), true);
  // A second copy of the VR entry, as an older launcher might have left it.
  auto bytes = read_file(config / "shortcuts.vdf");
  auto doc = orvane::core::read_binary_vdf_document(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(doc);
  auto& list = *(*doc)[0].value.map();
  // The braces copy the value into a new entry before push_back can move the vector's storage, so
  // reading from the same list is fine. The copy keeps the appid and thus shares the first entry's
  // pictures.
  list.push_back({"5", list[0].value});
  list.push_back(other_game("6", "Mine"));
  std::string twice;
  orvane::core::write_binary_vdf(*doc, twice);
  write_file(config / "shortcuts.vdf", twice);

  ASSERT_EQ(steamvr::write_steam_shortcut(config, specs, false, true), true);
  // Keys 0, 1 and 5 are gone and the user's entry keeps key 6; what remains is not renumbered.
  EXPECT_EQ(keys_and_names(orvane::testing::read_shortcuts_with_oracle(config / "shortcuts.vdf")),
            (std::vector<std::string>{"6:Mine"}));
  for (const auto& p : all_art(config, specs)) EXPECT_FALSE(fs::exists(p)) << p;
  // The file still exists with the user's entry in it, yet there is nothing left to remove, so the
  // answer is false.
  EXPECT_EQ(steamvr::write_steam_shortcut(config, specs, false, true), false);
}

TEST(SteamShortcut, EveryUserFolderIsDoneAndAnUnreadableFileIsLeftAlone) {
  SteamFixture steam;
  const auto good = steam.add_user("100");
  const auto bad = steam.add_user("200");
  // Three folders that must be passed over: user 0, a name that is not a number, and a user
  // without a config folder.
  steam.add_user("0");
  steam.add_user("12ab");
  steam.add_user("300", false);
  const std::string garbage = "\x00shortcuts\x00\x05x\x00zzzz\x08\x08";
  write_file(bad / "shortcuts.vdf", garbage);

  auto dirs = steamvr::steam_user_config_dirs(steam.root);
  // Sorted so that the comparison does not depend on the order in which the folders are listed.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<fs::path>{good, bad}));
  EXPECT_EQ(steamvr::find_steam_root(), steam.root);

  orvane::testing::LogCapture logs;
  EXPECT_FALSE(steamvr::steam_shortcut_in_place(steam.root, true));
  // One failing user folder gives one "folder: reason" string and does not stop the others: user
  // 100 gets both entries in the same call.
  EXPECT_EQ(
      steamvr::apply_steam_shortcut_everywhere(steam.root, true),
      std::vector<std::string>{bad.string() + ": " + std::string(steamvr::kUnreadableShortcuts)});
  EXPECT_EQ(read_file(bad / "shortcuts.vdf"), garbage);
  // The refusal comes before the pictures are placed, so not even their folder appears.
  EXPECT_FALSE(fs::exists(bad / "grid"));
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(good / "shortcuts.vdf").size(), 2u);
  const auto warned = logs.find("steam: could not update the library shortcut");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), std::string(steamvr::kUnreadableShortcuts));
  EXPECT_EQ(warned[0].field("user"), bad.string());
  EXPECT_FALSE(fs::exists(steam.root / "userdata/0/config/shortcuts.vdf"));
  EXPECT_FALSE(fs::exists(steam.root / "userdata/12ab/config/shortcuts.vdf"));

  // The test program is the launcher here: its own path is in the entries.
  const auto found = orvane::testing::read_shortcuts_with_oracle(good / "shortcuts.vdf");
  EXPECT_EQ(found[0].find("Exe")->as_string(),
            "\"" + fs::read_symlink("/proc/self/exe").string() + "\"");

  // Without the unreadable folder everything is in place.
  fs::remove(bad / "shortcuts.vdf");
  EXPECT_TRUE(steamvr::apply_steam_shortcut_everywhere(steam.root, true).empty());
  EXPECT_TRUE(steamvr::steam_shortcut_in_place(steam.root, true));
  // The second argument is the wanted state: with the entries present, "disabled" is not in place.
  EXPECT_FALSE(steamvr::steam_shortcut_in_place(steam.root, false));
}

// A file whose tree would cost more than a real library's is refused like a file over the size
// cap, and neither is rewritten: the sync must never replace a file it could not read whole.
TEST(SteamShortcut, AFileTooLargeToHoldIsLeftAloneLikeOneTooLargeToRead) {
  std::string one_past_budget;
  {
    // The list alone holds exactly the permitted number of entries; the "shortcuts" entry around
    // it is the one too many.
    std::vector<VdfEntry> entries(orvane::core::kMaxVdfEntries, VdfEntry{"", map({})});
    one_past_budget = shortcuts_file(std::move(entries));
  }
  // Makes sure the first case is refused for its number of entries and not for its size.
  ASSERT_LT(one_past_budget.size(), steamvr::kMaxSteamFileBytes);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one entry past the budget", std::move(one_past_budget)},
      {"one byte past the size cap", std::string(steamvr::kMaxSteamFileBytes + 1, '\x08')},
  };
  const auto specs = steamvr::launcher_shortcut_specs(kExe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SteamFixture steam;
    const auto config = steam.add_user("7");
    write_file(config / "shortcuts.vdf", c.bytes);
    // A dry run has to report the same error as a real write, so a preview cannot promise a change
    // that would then fail.
    for (const bool write : {false, true}) {
      const auto result = steamvr::write_steam_shortcut(config, specs, true, write);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "File too large (os error 27)");
    }
    // Compared inside EXPECT_TRUE so that a failure does not print both of these large contents.
    EXPECT_TRUE(read_file(config / "shortcuts.vdf") == c.bytes);
    // The untouched file is the folder's sole content: no grid folder and no temporary file was
    // left by the refused calls.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(config), {}),
              std::vector<fs::path>{config / "shortcuts.vdf"});
  }
}

TEST(SteamShortcut, UnderAnAppImageTheEntriesStartTheAppImage) {
  // The launcher runs from the AppImage's temporary mount; Steam is to start the AppImage,
  // which outlives it, under the same appid at every start.
  SteamFixture steam;
  const auto config = steam.add_user("100");
  const fs::path image = steam.home / "Applications" / "Orvane.AppImage";
  write_file(image, "an AppImage");
  // Must be set before the entries are applied and stay set until the last check, which works out
  // the program's path again.
  orvane::testing::ScopedEnv appimage("APPIMAGE", image.c_str());
  steamvr::apply_steam_shortcut_everywhere(steam.root, true);

  const auto found = orvane::testing::read_shortcuts_with_oracle(config / "shortcuts.vdf");
  ASSERT_TRUE(found.is_array());
  ASSERT_EQ(found.size(), 2u);
  // Specs built directly from the image's path must give the same appids, which shows that the
  // path of the running test program did not enter into them.
  const auto specs = steamvr::launcher_shortcut_specs(image);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& s = found[i];
    EXPECT_EQ(s.find("Exe")->as_string(), "\"" + image.string() + "\"");
    EXPECT_EQ(s.find("fields")->find("StartDir")->as_string(),
              "\"" + image.parent_path().string() + "\"");
    EXPECT_EQ(s.find("appid")->as_uint(), specs[i].appid);
    EXPECT_EQ(s.find("appid")->as_uint(), s.find("computed_appid")->as_uint());
  }
  EXPECT_TRUE(steamvr::steam_shortcut_in_place(steam.root, true));
}
