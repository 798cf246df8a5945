/*
 * Checks the snapshot of settings and installed games that build_settings_view makes from a
 * Settings and a LauncherState, and its JSON text. Real files in a scratch home give the sizes, so
 * they must exist before the view is built; a view built earlier doesn't change.
 */
#include <gtest/gtest.h>

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/serialize.hpp"
#include "settings_view/settings_view.hpp"
#include "support/temp_dir.hpp"

namespace core = orvane::core;
namespace state = orvane::state;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(SettingsView, SizesExistenceAndNulls) {
  orvane::testing::ScopedHome home;
  core::Settings s = core::default_settings();
  state::LauncherState st;
  // Inserted before a-here but expected after it, as the view lists games by id. Its folder is
  // never made, which must give exists false and a null size.
  st.installed_apps["b-gone"] = {"Gone", home / "games/gone", std::nullopt, {0, 0}, {0, 0}};
  st.installed_apps["a-here"] = {"Here", home / "games/here", "1.0", {1769860800, 0}, {1769860800, 5000000}};
  write_file(home / "games/here/data.bin", std::string(1000, 'x'));

  // No UGC folder yet: null, not 0.
  auto view = orvane::build_settings_view(s, st);
  EXPECT_FALSE(view.ugc_cache_size_bytes);
  std::filesystem::create_directories(s.ugc_cache_dir);
  // The 4096 bytes lie outside the cache folder, so a total of 0 shows that neither the link nor
  // its target is counted.
  write_file(home / "big", std::string(4096, 'x'));
  std::filesystem::create_symlink(home / "big", s.ugc_cache_dir / "link");
  view = orvane::build_settings_view(s, st);
  EXPECT_EQ(view.ugc_cache_size_bytes, 0u) << "a link adds nothing";

  const std::string json = orvane::platform::json::to_compact(view.to_json());
  // The times are seconds and nanoseconds: 1769860800 is 2026-01-31T12:00:00 UTC, and 5000000 ns
  // adds .005. A zero fraction is left out.
  const std::string expected_start =
      R"({"default_install_dir":")" + core::resolve_library_dir().string() + R"(","installed_apps":[)" +
      R"({"app_id":"a-here","display_name":"Here","install_dir":")" + (home / "games/here").string() +
      R"(","installed_version":"1.0","installed_at":"2026-01-31T12:00:00+00:00","last_updated_at":"2026-01-31T12:00:00.005+00:00","exists":true,"size_bytes":1000},)" +
      R"({"app_id":"b-gone","display_name":"Gone","install_dir":")" + (home / "games/gone").string() +
      R"(","installed_version":null,"installed_at":"1970-01-01T00:00:00+00:00","last_updated_at":"1970-01-01T00:00:00+00:00","exists":false,"size_bytes":null}],)";
  EXPECT_EQ(json.substr(0, expected_start.size()), expected_start) << json;
  EXPECT_NE(json.find(R"("bandwidth_cap_bytes_per_sec":null,"pause_during_gameplay":false,"steamvr_library":true,"desktop_shortcuts":true,"start_menu_shortcuts":true,"notifications":{"update_available":true,"download_complete":true},"log_level":"info","dev_mode":false,"dev_api_base_url":null})"),
            std::string::npos)
      << json;
}

TEST(SettingsView, PathsThatAreNotUtf8AreShownLossily) {
  core::Settings s = core::default_settings();
  // The byte 0xFF can't occur in UTF-8. The view must still be built, with U+FFFD (EF BF BD) in
  // its place.
  s.ugc_cache_dir = "/nowhere/\xff";
  const auto view = orvane::build_settings_view(s, {});
  EXPECT_EQ(view.ugc_cache_dir, "/nowhere/\xEF\xBF\xBD");
}
