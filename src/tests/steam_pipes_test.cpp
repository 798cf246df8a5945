// A named pipe where Steam or SteamVR keeps one of its files, or where the launcher writes one of
// its own beside them: every reader and writer refuses it without waiting for the other end, and
// the pipe is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/restart.hpp"
#include "steam_fixture.hpp"
#include "steamvr/steam_restart.hpp"
#include "steamvr/steam_shortcut.hpp"
#include "steamvr/steamvr_registration.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace fs = std::filesystem;
namespace steamvr = orvane::steamvr;
using namespace std::chrono_literals;
using orvane::testing::SteamFixture;

namespace {

bool is_pipe(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs `work` and waits for it a generous while. Work that is still held by the pipe then is
// let go (a reader given an end of file, a writer drained) so that the test can end, and the
// answer is false.
bool finishes_without_the_other_end(const fs::path& pipe, const std::function<void()>& work) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  const bool in_time = finished.wait_for(60s) == std::future_status::ready;
  while (finished.wait_for(10ms) != std::future_status::ready) {
    if (const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
    if (const int r = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); r >= 0) {
      char buf[65536];
      while (::read(r, buf, sizeof buf) > 0) {
      }
      ::close(r);
    }
  }
  runner.join();
  return in_time;
}

}  // namespace

TEST(SteamPipes, APipeAtAnySteamFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* file;
    std::function<fs::path(SteamFixture&, const fs::path& user)> path;
  };
  const auto picture = [](const fs::path& user) {
    const auto appid = steamvr::launcher_shortcut_specs(orvane::installed_program())[0].appid;
    return steamvr::steam_grid_art_paths(user / "grid", appid)[0];
  };
  const Case cases[] = {
      {"openvrpaths.vrpath", [](SteamFixture& s, const fs::path&) { return s.openvr_file; }},
      {"appconfig.json",
       [](SteamFixture& s, const fs::path&) { return s.steamvr_config / "appconfig.json"; }},
      {"appconfig.json's temporary file",
       [](SteamFixture& s, const fs::path&) {
         return s.steamvr_config / "appconfig.json.orvane-tmp";
       }},
      {"shortcuts.vdf", [](SteamFixture&, const fs::path& user) { return user / "shortcuts.vdf"; }},
      {"shortcuts.vdf's temporary file",
       [](SteamFixture&, const fs::path& user) { return user / "shortcuts.vdf.orvane-tmp"; }},
      {"a picture of the library entry",
       [&](SteamFixture&, const fs::path& user) { return picture(user); }},
      {"the app manifest",
       [](SteamFixture&, const fs::path&) { return steamvr::steamvr_manifest_path(); }},
      {"the library image",
       [](SteamFixture&, const fs::path&) { return steamvr::steamvr_library_image_path(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SteamFixture steam;
    const auto user = steam.add_user("100");
    steam.add_steamvr();
    const fs::path pipe = c.path(steam, user);
    fs::create_directories(pipe.parent_path());
    const auto with_pipe = [&](const char* step, const std::function<void()>& work) {
      SCOPED_TRACE(step);
      if (!is_pipe(pipe)) {
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      }
      EXPECT_TRUE(finishes_without_the_other_end(pipe, work));
    };
    with_pipe("registering", [] { steamvr::register_steamvr_app(true); });
    EXPECT_TRUE(is_pipe(pipe)) << "nothing is written through it";
    with_pipe("placing the library entries", [] {
      steamvr::ensure_steam_shortcut(true);
      static_cast<void>(steamvr::current_steam_shortcut_status());
    });
    EXPECT_TRUE(is_pipe(pipe));
    // Taking the launcher's own files out deletes them, a pipe in their place included.
    with_pipe("unregistering", [] { steamvr::register_steamvr_app(false); });

    // The switch of the settings page, as the page calls it.
    orvane::testing::FakeApp app;
    orvane::testing::manage_state(app);
    with_pipe("set_steamvr_library", [&] {
      const auto answer =
          orvane::testing::run_command(app, "set_steamvr_library", R"({"enabled":true})", 90s);
      EXPECT_TRUE(answer.first) << answer.second;
    });
    EXPECT_TRUE(is_pipe(pipe));
  }
}
