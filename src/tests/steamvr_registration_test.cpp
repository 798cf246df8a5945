/*
 * Checks how Pellix is registered with SteamVR and how SteamVR is located. Each test builds a
 * SteamFixture and, where needed, plants the path registry, appconfig.json or leftover files
 * before it calls the code and reads the files back from disk. Registration with true writes a
 * manifest and a picture, lists the manifest in appconfig.json and adds Steam shortcuts; with
 * false it undoes them. Log records captured by LogCapture count from its construction, so it is
 * made before the first call whose messages matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "launcher-core/settings/folders.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "steam_fixture.hpp"
#include "steamvr/art/steam_art.hpp"
#include "steamvr/steamvr_location.hpp"
#include "steamvr/steamvr_registration.hpp"
#include "support/log_capture.hpp"
#include "support/process_memory.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace steamvr = orvane::steamvr;
using orvane::testing::LogCapture;
using orvane::testing::read_file;
using orvane::testing::SteamFixture;
using orvane::testing::write_file;

namespace {

// The full text the manifest must have, compared byte for byte: keys in sorted order, two-space
// indent and no newline at the end. Only the picture's path depends on the data root, and it is
// pasted in without JSON escaping, so the root must hold no quote or backslash.
std::string expected_manifest(const fs::path& data_root) {
  return R"({
  "applications": [
    {
      "app_key": "com.orvane.pellix",
      "image_path": ")" +
         (data_root / "steamvr/pellix-library.png").string() + R"(",
      "launch_type": "url",
      "strings": {
        "en_us": {
          "description": "Social VR, started through the Orvane Launcher.",
          "name": "PELLIX"
        }
      },
      "url": "ov-launcher://launch/pellixV7qK2mZr8Xw3NtA?mode=vr"
    }
  ],
  "source": "builtin"
})";
}

// Parses and prints the file again, so comparisons ignore its whitespace. A file that does not
// parse gives a plain word that equals no expected JSON, which fails the comparison instead of
// reading an empty result.
std::string compact_file(const fs::path& p) {
  auto doc = json::parse(read_file(p));
  return doc ? json::to_compact(*doc) : "unparsable";
}

}  // namespace

TEST(SteamVrRegistration, RegistersWithSteamVrAndSteamThenTakesItAllBack) {
  SteamFixture steam;
  const auto user = steam.add_user("100");
  steam.add_steamvr();
  const auto appconfig = steam.steamvr_config / "appconfig.json";
  // The keys are out of order and the list holds a number. The text expected below has the keys
  // sorted, the 5 still in its place and the new path appended last.
  write_file(
      appconfig,
      R"({"b": 1, "manifest_paths": ["/other/app.vrmanifest", 5], "a": {"z": 1, "y": [2]}})");
  const auto manifest = steamvr::steamvr_manifest_path();
  const auto image = steamvr::steamvr_library_image_path();
  EXPECT_EQ(manifest, orvane::core::resolve_data_root() / "steamvr/pellix.vrmanifest");

  LogCapture logs;
  steamvr::register_steamvr_app(true);
  EXPECT_EQ(read_file(manifest), expected_manifest(orvane::core::resolve_data_root()));
  EXPECT_EQ(read_file(image), steamvr::art::library_image());
  EXPECT_EQ(orvane::testing::picture_sizes({image}), std::vector<std::string>{"460x215 RGB PNG"});
  EXPECT_EQ(fs::file_size(image), 156104u);
  EXPECT_EQ(read_file(appconfig), R"({
  "a": {
    "y": [
      2
    ],
    "z": 1
  },
  "b": 1,
  "manifest_paths": [
    "/other/app.vrmanifest",
    5,
    ")" + manifest.string() + R"("
  ]
})");
  EXPECT_EQ(logs.find("steamvr: added Pellix to the library").size(), 1u);
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(user / "shortcuts.vdf").size(), 2u);

  // Again: both files already match and nothing is written.
  const auto before = fs::last_write_time(appconfig);
  // Both times are taken after the first registration, so even a rewrite with identical content
  // would show as a changed time.
  const auto manifest_time = fs::last_write_time(manifest);
  steamvr::register_steamvr_app(true);
  EXPECT_EQ(logs.find("steamvr: already in the library").size(), 1u);
  EXPECT_EQ(fs::last_write_time(appconfig), before);
  EXPECT_EQ(fs::last_write_time(manifest), manifest_time);

  // Taking it back deletes the two files that belong to Pellix, but edits appconfig.json: the
  // other program's path, the 5 and the unrelated keys must survive.
  steamvr::register_steamvr_app(false);
  EXPECT_EQ(logs.find("steamvr: removed Pellix from the library").size(), 1u);
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(compact_file(appconfig),
            R"({"a":{"y":[2],"z":1},"b":1,"manifest_paths":["/other/app.vrmanifest",5]})");
  EXPECT_EQ(orvane::testing::read_shortcuts_with_oracle(user / "shortcuts.vdf").size(), 0u);
}

TEST(SteamVrRegistration, ManifestPathsAreMatchedLooselyAndKeptOnce) {
  SteamFixture steam;
  const fs::path config = steam.home / "vrconfig";
  fs::create_directories(config);
  const fs::path manifest = "/Data/Orvane Launcher/steamvr/pellix.vrmanifest";
  // The same path counts as equal whatever its letter case, and with backslashes in place of
  // slashes.
  for (const char* same : {"/Data/Orvane Launcher/steamvr/pellix.vrmanifest",
                           "\\data\\orvane launcher\\STEAMVR\\pellix.vrmanifest",
                           "/DATA/ORVANE LAUNCHER/STEAMVR/PELLIX.VRMANIFEST"}) {
    EXPECT_TRUE(steamvr::names_app_manifest(same, manifest)) << same;
  }
  // One extra character at the end makes it another path, so a match on the beginning alone would
  // be wrong.
  EXPECT_FALSE(
      steamvr::names_app_manifest("/Data/Orvane Launcher/steamvr/pellix.vrmanifest2", manifest));

  // Two of the four entries name the manifest in other spellings. Adding drops both and appends
  // the exact spelling once, so [match, null, "/x", match] becomes [null, "/x", manifest].
  write_file(
      config / "appconfig.json",
      R"({"manifest_paths": ["\\DATA\\Orvane Launcher\\steamvr\\pellix.vrmanifest", null, "/x", )"
      R"("/data/orvane launcher/steamvr/PELLIX.vrmanifest"]})");
  ASSERT_TRUE(steamvr::update_appconfig_manifest_paths(config, manifest, true));
  EXPECT_EQ(compact_file(config / "appconfig.json"),
            R"({"manifest_paths":[null,"/x",")" + manifest.string() + R"("]})");
  ASSERT_TRUE(steamvr::update_appconfig_manifest_paths(config, manifest, false));
  EXPECT_EQ(compact_file(config / "appconfig.json"), R"({"manifest_paths":[null,"/x"]})");

  // Another JSON value is no settings object: it is replaced. A missing file is started empty.
  write_file(config / "appconfig.json", "[1, 2]");
  // Even a removal writes the settings object, with an empty list, when the old content was no
  // object.
  ASSERT_TRUE(steamvr::update_appconfig_manifest_paths(config, manifest, false));
  EXPECT_EQ(compact_file(config / "appconfig.json"), R"({"manifest_paths":[]})");
  fs::remove(config / "appconfig.json");
  ASSERT_TRUE(steamvr::update_appconfig_manifest_paths(config, manifest, true));
  EXPECT_EQ(compact_file(config / "appconfig.json"),
            R"({"manifest_paths":[")" + manifest.string() + R"("]})");
}

TEST(SteamVrRegistration, AnAppconfigThatCannotBeReadIsLeftAlone) {
  SteamFixture steam;
  steam.add_steamvr();
  const auto appconfig = steam.steamvr_config / "appconfig.json";
  // The text stops inside the list, so it is no valid JSON, yet it may still hold a user's
  // settings. Neither adding nor removing may change a byte of it.
  const std::string broken = "{\"manifest_paths\": [\"/a\",";
  write_file(appconfig, broken);
  LogCapture logs;
  steamvr::register_steamvr_app(true);
  EXPECT_EQ(read_file(appconfig), broken);
  ASSERT_EQ(logs.find("steamvr: could not add Pellix to the library").size(), 1u);
  EXPECT_EQ(logs.find("steamvr: appconfig.json is not JSON; left alone").size(), 1u);
  steamvr::register_steamvr_app(false);
  EXPECT_EQ(read_file(appconfig), broken);

  // A folder in its place cannot be read either.
  fs::remove(appconfig);
  // The inner folder makes a loss visible: had the path been deleted or replaced, "inside" would
  // be gone.
  fs::create_directories(appconfig / "inside");
  EXPECT_FALSE(steamvr::update_appconfig_manifest_paths(steam.steamvr_config, "/m", true));
  EXPECT_TRUE(fs::exists(appconfig / "inside"));
  // The update must fail without leaving anything beside appconfig.json, so this is the only name
  // allowed in the folder.
  for (const auto& e : fs::directory_iterator(steam.steamvr_config))
    EXPECT_EQ(e.path().filename(), "appconfig.json") << "a temporary file was left behind";
}

// SteamVR's JSON files as 4 MB of small values, far within their cap, where a tree of the values
// would take some 220 MiB: appconfig.json is left as it is, with a message saying why, and the
// path registry is not taken (SteamVR is not located). Each reading holds a few MiB.
TEST(SteamVrRegistration, FilesOfManySmallValuesAreLeftAloneWithinBoundedMemory) {
  constexpr std::size_t kPeakBound = std::size_t{64} << 20;
  // Two characters per value: the loop stops at 4,000,000 characters, which is 2,000,000 zeros,
  // far above the 65536 values allowed.
  std::string zeros = "[0";
  while (zeros.size() < 4'000'000) zeros += ",0";
  zeros += "]";
  SteamFixture steam;
  steam.add_steamvr();
  // Shows that SteamVR is found before the padding, so the failure at the end can only come from
  // the padded registry.
  ASSERT_TRUE(steamvr::locate_steamvr());
  // Resets the process's peak, notes the resident size, runs the work and compares the new peak
  // with that size. Without the reset, the peak of earlier work, such as building the strings,
  // would count too.
  const auto measured = [&](const std::function<void()>& work) {
    EXPECT_TRUE(orvane::testing::reset_peak());
    const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
    work();
    const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
    EXPECT_LT(peak, before + kPeakBound)
        << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
  };

  const auto appconfig = steam.steamvr_config / "appconfig.json";
  // manifest_paths itself is short and valid. The zeros sit under another key, so the limit has to
  // count the values of the whole document.
  const std::string padded = R"({"manifest_paths": [], "pad": )" + zeros + "}";
  write_file(appconfig, padded);
  measured([&] {
    const auto added = steamvr::update_appconfig_manifest_paths(steam.steamvr_config, "/m", true);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "appconfig.json holds more than the 65536 values allowed; left alone");
  });
  EXPECT_EQ(read_file(appconfig), padded);

  const std::string registry = read_file(steam.openvr_file);
  // Cuts off the last closing brace and adds one more member, so the registry stays valid JSON
  // with its original entries.
  write_file(steam.openvr_file,
             registry.substr(0, registry.rfind('}')) + R"(, "pad": )" + zeros + "}");
  measured([] { EXPECT_FALSE(steamvr::locate_steamvr()); });
}

TEST(SteamVrRegistration, WritersAtTheSameTimeNeverLeaveAMixedFile) {
  SteamFixture steam;
  const fs::path config = steam.home / "vrconfig";
  fs::create_directories(config);
  // A file of some 20,000 characters gives the reader a fair chance to catch a write that is only
  // half done.
  std::string padding(20000, 'x');
  write_file(config / "appconfig.json", R"({"padding": ")" + padding + R"("})");
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Reads without any lock while the writers run. A file that is empty, cut short or mixed fails
  // to parse and is counted.
  std::thread reader([&] {
    while (!stop) {
      if (!json::parse(read_file(config / "appconfig.json"))) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // The writer's number is captured by value because the loop variable changes and ends while
    // the thread runs; config is captured by reference and outlives the joins.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i)
        steamvr::update_appconfig_manifest_paths(config, "/m" + std::to_string(w), i % 2 == 0);
    });
  }
  for (auto& t : writers) t.join();
  // Set only once the writers are done, so the reader keeps reading during their last writes as
  // well.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_NE(compact_file(config / "appconfig.json"), "unparsable");
}

TEST(SteamVrRegistration, WithoutALocatedSteamVrNothingIsRegistered) {
  SteamFixture steam;
  // A Linux SteamVR has its API library under bin/linux64, not under the literal name.
  const auto runtime = steam.add_steamvr(false);
  fs::create_directories(runtime / "bin/linux64");
  write_file(runtime / "bin/linux64/vrclient.so", "");
  EXPECT_FALSE(steamvr::locate_steamvr());
  // The registry itself reads well, so it is the runtime folder that keeps SteamVR from being
  // located.
  EXPECT_EQ(steamvr::read_openvr_paths("config"), std::vector<fs::path>{steam.steamvr_config});

  const auto manifest = steamvr::steamvr_manifest_path();
  LogCapture logs;
  steamvr::register_steamvr_app(true);
  EXPECT_EQ(logs.find("steamvr: not installed; nothing to register").size(), 1u);
  EXPECT_FALSE(fs::exists(manifest));
  // Plants leftovers by hand: removal has to delete them even though SteamVR is not located.
  fs::create_directories(manifest.parent_path());
  write_file(manifest, "{}");
  write_file(steamvr::steamvr_library_image_path(), "png");
  steamvr::register_steamvr_app(false);
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(steamvr::steamvr_library_image_path()));
}

TEST(SteamVrLocation, ReadsThePathRegistry) {
  SteamFixture steam;
  const auto first = steam.home / "first";
  const auto second = steam.home / "second";
  fs::create_directories(second);
  // Only the second folder gets the API library, so the search must pass over "first" and the
  // number 7 to reach it.
  write_file(second / std::string(steamvr::kSteamVrApiLibrary), "");
  // The registry starts with a UTF-8 byte order mark, which the reader has to accept. The brace
  // after \xBF is no hex digit, so it ends the escape.
  write_file(steam.openvr_file, "\xEF\xBB\xBF{\"runtime\": [\"" + first.string() + "\", 7, \"" +
                                    second.string() + "\"], \"config\": [\"/cfg\"]}");
  auto located = steamvr::locate_steamvr();
  ASSERT_TRUE(located);
  EXPECT_EQ(located->runtime, second);
  EXPECT_EQ(located->config, "/cfg");
  EXPECT_FALSE(steamvr::is_steamvr_running(*located));

  // config is now a plain string instead of a list. That alone stops the location, although the
  // runtime entry is still good.
  write_file(steam.openvr_file, R"({"runtime": [")" + second.string() + R"("], "config": "/cfg"})");
  EXPECT_FALSE(steamvr::read_openvr_paths("config"));
  EXPECT_FALSE(steamvr::locate_steamvr());
  fs::remove(steam.openvr_file);
  EXPECT_FALSE(steamvr::read_openvr_paths("runtime"));
}
