// The library road end to end in the launcher's real window, against the sandbox store run as its
// own program: a game installed from its page with the progress and the chunk map shown on the
// way, and a second game updated from 1.0.0 to 2.0.0 (a moved file, two patched ones, new
// chunks), paused and resumed, moved to another folder and uninstalled. The sandbox's CDN holds
// requests on demand, so the page is seen mid-install on any machine; screenshots of it are kept
// in the build folder.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "gui/sandbox_road.hpp"

using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::files_of;
using orvane::testing::WebDriverSession;
namespace fs = std::filesystem;
namespace json = orvane::platform::json;

namespace {

class LibraryRoad : public orvane::testing::SandboxRoad {};

// Where each line of the text of the element `sel` but the last ends: the character before each
// break.
constexpr std::string_view kLineEnds =
    "const element = document.querySelector(sel);"
    "if (!element) return null;"
    "const text = element.textContent;"
    "const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);"
    "const range = document.createRange();"
    "let ends = '', offset = 0, top = null;"
    "for (let node = walker.nextNode(); node; node = walker.nextNode()) {"
    "  for (let i = 0; i < node.length; i++) {"
    "    range.setStart(node, i); range.setEnd(node, i + 1);"
    "    const rect = range.getClientRects()[0];"
    "    if (rect && rect.width > 0) {"
    "      if (top !== null && rect.top > top + 1) ends += text[offset + i - 1];"
    "      top = rect.top;"
    "    }"
    "  }"
    "  offset += node.length;"
    "}"
    "return ends;";

// Writes `file` until its file system is full.
void fill_disk(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(64 << 10, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

// A disk too small for a first install, then one that fills while the install runs: the refusal
// toast wraps its path between folders; the game page then says the disk is full and how much
// the install still needs, offers to resume it and to discard what it downloaded; once there is
// room again, the resume finishes the install. The library folder is on a small tmpfs, mounted in
// a mount namespace of this test's own that the window's processes inherit.
TEST_F(LibraryRoad, ADiskThatFillsDuringAFirstInstallIsToldAndTheInstallResumesOnceThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  const fs::path disk = work / "disk";
  fs::create_directories(disk);
  const std::uint64_t size = tree_bytes(trees["sandbox-one@1.0.0"]);
  const auto mount_disk = [&](std::uint64_t bytes, unsigned long flags) {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", disk.c_str(), "tmpfs", flags, options.c_str()) == 0;
  };
  ASSERT_TRUE(mount_disk(size / 2, 0));

  auto s = open_window();
  const std::string path_arg = json::to_compact(json::Value(disk.string()));
  ASSERT_NE(s->invoke("set_default_install_dir", R"({"path":)" + path_arg + "}").find("ok"),
            nullptr);
  const fs::path dir = disk / "OrvaneLibrary/sandbox-one";
  const std::string button = "document.querySelector('[data-testid=\"main-button\"]')";
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, button));
  const std::string toast = "[data-toast-id] p";
  ASSERT_TRUE(eventually([&] {
    return run(*s, "return shown('" + toast + "') ?? '';").starts_with("Install failed: Not enough disk space to install into " + dir.string());
  }, 60s)) << page(*s);
  const std::string ends = run(*s, "const sel = '" + toast + "';" + std::string(kLineEnds));
  EXPECT_FALSE(ends.empty()) << "the text fits one line: nothing to see";
  EXPECT_EQ(ends.find_first_not_of(" /"), std::string::npos)
      << "lines end after '" << ends << "': inside a word";
  screenshot(*s, "library-disk-refused.png");
  EXPECT_EQ(main_button(*s), "Install") << "nothing was written";

  // Room for the install, which another program takes while it runs.
  ASSERT_TRUE(mount_disk(size + (1 << 20), MS_REMOUNT));
  post("/__sandbox/cdn/hold?after=40");
  ASSERT_TRUE(click(*s, button));
  ASSERT_TRUE(
      eventually([&] { return get("/__sandbox/cdn").find("unanswered")->as_uint() > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return percent(*s) > 0; }, 60s)) << page(*s);
  fill_disk(disk / "filler");
  post("/__sandbox/cdn/release");
  const std::string full_head = "The disk is full: the install still needs ";
  ASSERT_TRUE(eventually([&] { return status_text(*s).starts_with(full_head); }, 120s)) << page(*s);
  EXPECT_TRUE(status_text(*s).ends_with(" more. Free some space, then choose Resume install."))
      << status_text(*s);
  EXPECT_EQ(main_button(*s), "Resume install");
  const std::string notice = run(*s, "return shown('[data-testid=\"discard-notice\"]') ?? '';");
  EXPECT_NE(notice.find("Sandbox One didn't finish installing"), std::string::npos) << notice;
  // The room still needed is said once, on the status line.
  EXPECT_EQ(notice.find("The disk is full"), std::string::npos) << notice;
  const std::string shown = page(*s);
  EXPECT_EQ(shown.find(" more."), shown.rfind(" more.")) << shown;
  EXPECT_NE(notice.find("Discard downloaded files"), std::string::npos) << notice;
  EXPECT_EQ(page(*s).find("os error"), std::string::npos) << page(*s);
  screenshot(*s, "library-disk-full.png");

  fs::remove(disk / "filler");
  ASSERT_TRUE(click(*s, button));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(main_button(*s), "Launch");
  EXPECT_EQ(files_of(dir), files_of(trees["sandbox-one@1.0.0"]));
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_FALSE(e.path().native().ends_with(".ovpart")) << e.path();
}

TEST_F(LibraryRoad, InstallFromTheGamePageShowsProgressAndTheChunkMapUntilInstalled) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  // A first install updates nothing: the line says what is there to install.
  EXPECT_TRUE(status_text(*s).starts_with("Not installed: 1.0.0 available (")) << status_text(*s);

  // Some 40 of its 110-odd chunks come; the rest wait at the CDN while the page is looked at.
  post("/__sandbox/cdn/hold?after=40");
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(
      eventually([&] { return get("/__sandbox/cdn").find("unanswered")->as_uint() > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return percent(*s) >= 25; }, 60s)) << page(*s);
  EXPECT_LT(percent(*s), 100);
  EXPECT_TRUE(main_button(*s).starts_with("Installing…")) << main_button(*s);
  EXPECT_TRUE(status_text(*s).starts_with("Installing Sandbox One")) << status_text(*s);
  const std::string map_line = run(*s, "return shown('[data-testid=\"chunk-map-line\"]') ?? '';");
  EXPECT_FALSE(map_line.empty()) << page(*s);
  EXPECT_EQ(run(*s, "return !!document.querySelector('canvas');"), "true");
  screenshot(*s, "library-install-game-page.png");

  post("/__sandbox/cdn/release");
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(main_button(*s), "Launch") << "an installed game launches";
  EXPECT_EQ(installed_version("sandbox-one"), "1.0.0");
  EXPECT_EQ(files_of(install_dir("sandbox-one")), files_of(trees["sandbox-one@1.0.0"]));

  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return finished_card(*s).starts_with("Installed 1.0.0"); }))
      << finished_card(*s);
  EXPECT_TRUE(eventually([&] { return row_tag(*s, "sandbox-one") == "Up to date"; }))
      << row_tag(*s, "sandbox-one");
}

TEST_F(LibraryRoad, UpdatePausedAndResumedThenMovedAndUninstalled) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox Two"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  ASSERT_EQ(installed_version("sandbox-two"), "1.0.0");
  const fs::path first_dir = install_dir("sandbox-two");

  // 2.0.0 comes out; the downloads page finds it.
  post("/__sandbox/publish?game=sandbox-two&version=2.0.0");
  post("/__sandbox/cdn/clear");
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Check for updates')"); }));
  ASSERT_TRUE(eventually([&] { return row_tag(*s, "sandbox-two") == "Update available"; }, 60s))
      << page(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('button[aria-label=\"Open Sandbox Two\"]')"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Update"; }, 60s)) << main_button(*s);

  // Paused while some of its objects wait at the CDN...
  post("/__sandbox/cdn/hold?after=6");
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(
      eventually([&] { return get("/__sandbox/cdn").find("unanswered")->as_uint() > 0; }, 60s));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Pause')"); }, 60s)) << page(*s);
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Paused Sandbox Two"; }, 90s)) << page(*s);
  EXPECT_EQ(run(*s, "return !!byText('button', 'Resume');"), "true");
  EXPECT_EQ(installed_version("sandbox-two"), "1.0.0");
  screenshot(*s, "library-update-paused.png");
  post("/__sandbox/cdn/release");

  // ...and resumed to the end.
  ASSERT_TRUE(click(*s, "byText('button', 'Resume')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  EXPECT_EQ(installed_version("sandbox-two"), "2.0.0");
  EXPECT_EQ(files_of(first_dir), files_of(trees["sandbox-two@2.0.0"]));
  // Only the new files came as chunks: the moved file was moved and the changed ones patched.
  const auto v1 = files_of(trees["sandbox-two@1.0.0"]);
  std::set<std::string> v1_contents;
  for (const auto& [rel, content] : v1) v1_contents.insert(content);
  std::uint64_t new_chunks = 0;
  for (const auto& [rel, content] : files_of(trees["sandbox-two@2.0.0"])) {
    if (!v1.contains(rel) && !v1_contents.contains(content))
      new_chunks += (content.size() + chunk_size - 1) / chunk_size;
  }
  const json::Value cdn = get("/__sandbox/cdn");
  EXPECT_EQ(cdn.find("deltas")->as_uint(), 2u) << json::to_compact(cdn);
  EXPECT_EQ(cdn.find("chunks")->as_uint(), new_chunks) << json::to_compact(cdn);
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return finished_card(*s).starts_with("Updated to 2.0.0"); }))
      << finished_card(*s);
  // The card counts the whole update, the run before the pause included: every new file, both
  // patches and the move.
  std::uint64_t new_files = 0;
  for (const auto& [rel, content] : files_of(trees["sandbox-two@2.0.0"])) {
    if (!v1.contains(rel) && !v1_contents.contains(content)) ++new_files;
  }
  EXPECT_NE(finished_card(*s).find("2 patched, " + std::to_string(new_files) + " downloaded, 1 moved"),
            std::string::npos)
      << finished_card(*s);
  screenshot(*s, "library-update-resumed-result.png");

  // Moved to another folder while the settings page follows it. The page asks the desktop's
  // folder dialog for the place, which no script can answer; the command is what the page then
  // invokes.
  const fs::path elsewhere = work.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(open_nav(*s, "Settings"));
  ASSERT_TRUE(eventually([&] {
    return click(*s, "byText('nav[aria-label=\"Settings sections\"] button', 'Library')");
  }));
  ASSERT_TRUE(eventually([&] {
    return run(*s, "return !!byText('button', 'Change location…');") == "true";
  })) << page(*s);
  const json::Value relocated = s->invoke(
      "relocate_installed_app", R"({"appId":"sandbox-two","parentDir":)" +
                                    json::to_compact(json::Value(elsewhere.string())) + "}");
  ASSERT_NE(relocated.find("ok"), nullptr) << json::to_compact(relocated);
  EXPECT_TRUE(eventually(
      [&] {
        return run(*s, "return shown('section[aria-label=\"Move\"] p') ?? '';") ==
               "Sandbox Two moved";
      },
      60s))
      << page(*s);
  // Into the launcher's library folder under the place picked.
  const fs::path moved_dir = install_dir("sandbox-two");
  EXPECT_EQ(moved_dir, elsewhere / "OrvaneLibrary" / first_dir.filename());
  EXPECT_TRUE(eventually([&] { return page(*s).find(moved_dir.string()) != std::string::npos; }))
      << page(*s);
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_EQ(files_of(moved_dir), files_of(trees["sandbox-two@2.0.0"]));

  // Uninstalled: the folder and the record go, and the store's game is to install again.
  const json::Value removed = s->invoke("uninstall_app", R"({"appId":"sandbox-two"})");
  ASSERT_NE(removed.find("ok"), nullptr) << json::to_compact(removed);
  EXPECT_FALSE(fs::exists(moved_dir));
  EXPECT_TRUE(installed("sandbox-two").is_null());
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  ASSERT_TRUE(eventually([&] { return click(*s, "byText('button', 'Check for updates')"); }));
  EXPECT_TRUE(eventually([&] { return row_tag(*s, "sandbox-two") == "Not installed"; }, 60s))
      << page(*s);
}

TEST_F(LibraryRoad, ARepairFromTheGameOptionsSaysOnTheGamePageWhatItFixed) {
  auto s = open_window();
  ASSERT_TRUE(open_game(*s, "Sandbox One"));
  ASSERT_TRUE(eventually([&] { return main_button(*s) == "Install"; }, 60s)) << main_button(*s);
  ASSERT_TRUE(click(*s, "document.querySelector('[data-testid=\"main-button\"]')"));
  ASSERT_TRUE(eventually([&] { return status_text(*s) == "Up to date"; }, 120s)) << page(*s);
  ASSERT_TRUE(click(*s, "byText('section[aria-label=\"Finished\"] button', 'Close')"));

  // One file of the install goes missing; Repair from the game options brings it back.
  const fs::path dir = install_dir("sandbox-one");
  const auto installed = files_of(dir);
  ASSERT_FALSE(installed.empty());
  fs::remove(dir / installed.begin()->first);
  ASSERT_TRUE(click(*s, "byText('button', 'Game options')"));
  ASSERT_TRUE(eventually([&] {
    return click(*s, "byText('[role=dialog] nav button', 'Manage install')") &&
           click(*s, "byText('[role=dialog] button', 'Repair files')");
  }));
  // Said on the game page itself, where the repair was asked for.
  ASSERT_TRUE(eventually([&] { return finished_card(*s).starts_with("Repaired 1 file"); }, 120s))
      << page(*s);
  EXPECT_EQ(main_button(*s), "Launch");
  EXPECT_EQ(status_text(*s), "Up to date");
  EXPECT_EQ(files_of(dir), files_of(trees["sandbox-one@1.0.0"]));
  screenshot(*s, "library-repair-game-page.png");
}

TEST_F(LibraryRoad, TheDownloadsPageFillsAWideWindow) {
  auto s = open_window();
  s->set_window_rect(1920, 1080);
  ASSERT_TRUE(open_nav(*s, "Downloads"));
  // The width of the main area, less its margins, against the widest of the page's sections.
  const auto widths = [&] {
    return run(*s,
               "const m = document.querySelector('main');"
               "const sections = [...m.querySelectorAll('section')];"
               "if (m.clientWidth < 1600 || sections.length < 2) return 'not yet';"
               "const widest = Math.max(...sections.map((e) => e.getBoundingClientRect().width));"
               "return (m.clientWidth - 64 - Math.round(widest)) + ' px short of '"
               " + (m.clientWidth - 64);");
  };
  ASSERT_TRUE(eventually([&] { return widths().starts_with("0 px short"); })) << widths();
  screenshot(*s, "downloads-1920x1080.png");
}
