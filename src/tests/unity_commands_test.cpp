// The Unity tool commands through the real dispatcher, each case in a mount namespace whose
// /opt is its own: a stand-in Unity Hub at /opt/unityhub/unityhub that records its arguments,
// editors and Hub files in a temporary home, template packages on the fake repository, and a
// loopback fake of Unity's release service.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>

#include "app/quit.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "tests/kiv/kiv_fixture.hpp"
#include "unity/unity_commands.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace orvane::testing;

namespace {

const fs::path kHub = "/opt/unityhub/unityhub";

// <folder>/<version>/Editor/Unity, as the Hub installs an editor.
fs::path make_editor(const fs::path& folder, std::string_view version) {
  const fs::path exe = folder / version / "Editor" / "Unity";
  write_file(exe, "");
  return exe;
}

std::string quoted(const std::string& s) {
  return json::to_compact(json::Value(s));
}

class UnityCommands : public KivTest {
 protected:
  UnityCommands() {
    // Every case runs with a fresh /opt; a leftover Hub would mean the namespace is missing.
    EXPECT_FALSE(fs::exists(kHub)) << "run under scripts/opt-session";
  }

  // A stand-in Hub that records its arguments and pid, then runs `body` with ROOT set to the
  // editor's folder.
  void install_hub(std::string_view body) {
    write_file(kHub, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/argv'\necho $$ > "
                                 "'{0}/pid'\nROOT='{1}'\n{2}\n",
                                 home.path().string(), editor_root.string(), body));
    ::chmod(kHub.c_str(), 0755);
  }

  fs::path editor_root = home / "Unity" / "Hub" / "Editor" / "6000.5.9f1";
};

constexpr std::string_view kMakeModules =
    "mkdir -p \"$ROOT/Editor/Data/PlaybackEngines/WindowsStandaloneSupport/Variations/"
    "win64_player_nondevelopment_mono\" \"$ROOT/Editor/Data/PlaybackEngines/LinuxStandaloneSupport/"
    "Variations/linux64_player_development_il2cpp\"";

}  // namespace

// check_tool and kiv_unity say the same of the Hub, under their own key for the download page.
TEST_F(UnityCommands, TheHubIsAProgramFileAtItsPlace) {
  const auto hub = [&] {
    const std::string tool = ok("check_tool", R"({"tool": "unity-hub"})");
    const std::string tools = ok("kiv_unity");
    std::string of_tools = tools.substr(7, tools.find(",\"editors\"") - 7);  // after {"hub":
    of_tools.replace(of_tools.find("downloadUrl"), 11, "download_url");
    EXPECT_EQ(of_tools, tool);
    return tool;
  };
  const std::string absent =
      R"({"installed":false,"location":null,"download_url":"https://unity.com/download"})";
  EXPECT_EQ(hub(), absent);
  fs::create_directories(kHub);
  EXPECT_EQ(hub(), absent);
  fs::remove(kHub);
  fs::create_symlink("/opt/unityhub/gone", kHub);
  EXPECT_EQ(hub(), absent);
  fs::remove(kHub);
  write_file("/opt/unityhub/real", "");
  fs::create_symlink("real", kHub);
  EXPECT_EQ(
      hub(),
      R"({"installed":true,"location":"/opt/unityhub/unityhub","download_url":"https://unity.com/download"})");
  EXPECT_EQ(call("check_tool", R"({"tool": "steam"})").json,
            quoted("invalid args `tool` for command `check_tool`: unknown variant `steam`, "
                   "expected `unity-hub`"));
}

// The editors of a home laid out as the Hub leaves it: Hub files first, newest first, the
// duplicate in the default folder dropped for the Hub's own record, a custom editor last.
TEST_F(UnityCommands, KivUnityListsTheHomesEditors) {
  const fs::path hub = home / ".config" / "UnityHub";
  const fs::path folder = home / "Unity" / "Hub" / "Editor";
  const fs::path listed = make_editor(home / "elsewhere", "6000.5.9f1");
  make_editor(folder, "6000.5.9f1");
  make_editor(folder, "2022.3.10f1");
  const fs::path newer = make_editor(folder, "6000.0.23f1");
  const fs::path custom = make_editor(home / "custom", "mine");
  write_file(
      hub / "editors-v2.json",
      fmt::format(R"({{"data":[{{"version":"6000.5.9f1","location":["{}"]}}]}})", listed.string()));
  write_file(hub / "editors.json",
             fmt::format(R"({{"custom":{{"location":["{}"]}}}})", custom.string()));
  // Engine folders decide where they exist (their inner names in any case); modules.json only
  // where there are none.
  fs::create_directories(home / "elsewhere" / "6000.5.9f1" / "Editor" / "Data" / "PlaybackEngines" /
                         "linuxstandalonesupport" / "VARIATIONS" /
                         "linux64_player_nondevelopment_il2cpp");
  write_file(home / "elsewhere" / "6000.5.9f1" / "modules.json",
             R"([{"id":"windows-mono","selected":true}])");
  write_file(newer.parent_path().parent_path() / "modules.json",
             "\xEF\xBB\xBF"
             R"([{"id":"android","selected":true},{"id":"mac-mono","selected":false},)"
             R"({"id":"linux-mono","selected":true}])");
  const std::string tools = ok("kiv_unity");
  EXPECT_EQ(
      tools.substr(tools.find("\"editors\"")),
      fmt::format(R"("editors":[{{"version":"6000.5.9f1","path":{},"modules":["linux-il2cpp"]}},)"
                  R"({{"version":"6000.0.23f1","path":{},"modules":["linux-mono"]}},)"
                  R"({{"version":"2022.3.10f1","path":{},"modules":[]}},)"
                  R"({{"version":"custom","path":{},"modules":[]}}]}})",
                  quoted(listed.string()), quoted(newer.string()),
                  quoted((folder / "2022.3.10f1" / "Editor" / "Unity").string()),
                  quoted(custom.string())));

  // With neither HOME nor XDG_CONFIG_HOME nothing is found, and no editor can take modules.
  ScopedEnv no_home{"HOME", nullptr};
  ScopedEnv no_config{"XDG_CONFIG_HOME", nullptr};
  install_hub(kMakeModules);
  EXPECT_NE(ok("kiv_unity").find(R"("editors":[])"), std::string::npos);
  EXPECT_EQ(
      call("kiv_install_unity_modules", R"({"version": "6000.5.9f1", "modules": ["linux-il2cpp"]})")
          .json,
      quoted("Unity 6000.5.9f1 isn't installed."));
  EXPECT_FALSE(fs::exists(home / "argv"));
}

// The editor and modules a template package asks for, from its newest release.
TEST_F(UnityCommands, WhatATemplateNeeds) {
  write_file(
      repo_root / "kiv.json",
      listing_json(
          "Orvane",
          {{"com.pellix.template.avatar", "1.0.0", R"("unity": "2022.3")"},
           {"com.pellix.template.avatar", "1.1.0", R"("unity": "6000.5", "unityRelease": "9f1")"},
           {"com.pellix.template.avatar", "2.0.0-beta", R"("unity": "6000.9")"},
           {"com.pellix.template.empty", "1.0.0", R"("unity": "2022.3", "unityModules": [])"},
           {"com.other.tpl", "1.0.0",
            R"("unityModules": ["windows-il2cpp", "windows-mono", "linux-il2cpp", "mac-il2cpp"])"},
           {"com.other.number", "1.0.0", R"("unityModules": 3)"}}));
  struct Case {
    std::string_view name;
    std::string_view editor;
    std::string_view modules;
  } cases[] = {
      {"com.pellix.template.avatar", R"("6000.5.9f1")",
       R"(["windows-mono","mac-mono","linux-il2cpp"])"},
      {"com.pellix.template.empty", R"("2022.3")", "[]"},
      {"com.other.tpl", "null", R"(["windows-mono","linux-il2cpp","mac-mono"])"},
      {"com.other.number", "null", "[]"},
      {"com.pellix.template.unlisted", "null", R"(["windows-mono","mac-mono","linux-il2cpp"])"},
      {"com.nobody.offers", "null", "[]"},
  };
  for (const auto& c : cases) {
    const std::string args = fmt::format(R"({{"template": "{}"}})", c.name);
    EXPECT_EQ(ok("kiv_required_editor", args), c.editor) << c.name;
    EXPECT_EQ(ok("kiv_required_modules", args), c.modules) << c.name;
  }
}

// The Hub link from the release service through the command (the look-up's other failures are
// the library's tests): every failure is null, a version that is not a full editor version asks
// nothing, and a reply that trickles in is given up on at 20 s.
TEST_F(UnityCommands, TheHubInstallLink) {
  FakeKivRegistry service(repo_root);
  FakeApp linked;
  manage_state(linked, {{"PELLIX__KIV__UNITY_RELEASE_URL", service.base_url()}});
  const std::string path = "/unity/editor/release/v1/releases";
  auto trickle =
      KivReply::status_with(200, R"({"results":[{"version":"6000.2.2f1","shortRevision":"ab"}]})");
  trickle.piece_size = 1;
  trickle.piece_pause = std::chrono::milliseconds(500);
  service.script(path,
                 {KivReply::status_with(
                      200, R"({"results":[{"version":"6000.5.9f1","shortRevision":"ab12CD"}]})"),
                  KivReply::status_with(404, "{}"),
                  KivReply::status_with(
                      200, R"({"results":[{"version":"6000.2.1f1","shortRevision":"xyz"}]})"),
                  trickle});
  const auto link = [&](std::string_view version) {
    const std::string args = fmt::format(R"({{"version": "{}"}})", version);
    const auto got = call_command(linked, "kiv_hub_install_link", args);
    EXPECT_TRUE(got.ok) << args << ": " << got.json;
    return got.json;
  };
  EXPECT_EQ(link("6000.5.9f1"), R"("unityhub://6000.5.9f1/ab12CD")");
  EXPECT_EQ(service.requests().front().path, path);
  for (const char* v : {"6000.4.1f1", "6000.2.1f1"}) EXPECT_EQ(link(v), "null") << v;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link("6000.2.2f1"), "null");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(took, std::chrono::seconds(19));
  EXPECT_LT(took, std::chrono::seconds(28));
  service.clear_requests();
  for (const char* v : {"6000.5.9", "6000.5.9f1 x"}) EXPECT_EQ(link(v), "null") << v;
  EXPECT_TRUE(service.requests().empty());
}

// Module installation drives the Hub at its real place: the exact headless arguments, the
// modules on disk deciding done or missing, and nothing started for a bad request.
TEST_F(UnityCommands, InstallModulesThroughTheHub) {
  make_editor(editor_root.parent_path(), "6000.5.9f1");
  fs::create_directories(editor_root / "Editor" / "Data" / "PlaybackEngines");
  const std::string request =
      R"({"version": "6000.5.9f1", "modules": ["windows-mono", "linux-il2cpp"]})";
  install_hub(kMakeModules);
  EXPECT_EQ(ok("kiv_install_unity_modules", request), R"({"status":"done"})");
  EXPECT_EQ(read_file(home / "argv"),
            "--\n--headless\ninstall-modules\n--version\n6000.5.9f1\n-m\nwindows-mono\n"
            "linux-il2cpp\n--childModules\n");

  fs::remove_all(editor_root / "Editor" / "Data" / "PlaybackEngines");
  install_hub("exit 3");
  EXPECT_EQ(ok("kiv_install_unity_modules", request),
            R"({"status":"missing","missing":["windows-mono","linux-il2cpp"]})");

  fs::remove(home / "argv");
  for (const char* bad : {R"({"version": "6000.5.9f1", "modules": ["-x"]})",
                          R"({"version": "6000.5.9f1", "modules": []})",
                          R"({"version": "-6000", "modules": ["linux-il2cpp"]})"}) {
    EXPECT_EQ(call("kiv_install_unity_modules", bad).json,
              quoted("Invalid Unity version or module list."))
        << bad;
  }
  EXPECT_FALSE(fs::exists(home / "argv"));
}

// One installation at a time, and none while a Hub program is already running.
TEST_F(UnityCommands, BusyAndHubOpen) {
  make_editor(editor_root.parent_path(), "6000.5.9f1");
  const std::string request = R"({"version": "6000.5.9f1", "modules": ["linux-il2cpp"]})";
  install_hub("sleep 2");
  auto first =
      std::async(std::launch::async, [&] { return call("kiv_install_unity_modules", request); });
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "pid"); }));
  EXPECT_EQ(ok("kiv_install_unity_modules", request), R"({"status":"busy"})");
  EXPECT_EQ(first.get().json, R"({"status":"missing","missing":["linux-il2cpp"]})");

  // A program of the Hub's folder, as a Hub window the user opened would be.
  fs::remove(home / "argv");
  fs::copy_file("/usr/bin/sleep", "/opt/unityhub/unityhub-helper");
  BackgroundProcess helper({"/opt/unityhub/unityhub-helper", "60"});
  const fs::path exe = fmt::format("/proc/{}/exe", helper.pid());
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::read_symlink(exe, ec) == "/opt/unityhub/unityhub-helper";
  }));
  EXPECT_EQ(ok("kiv_install_unity_modules", request), R"({"status":"hubOpen"})");
  EXPECT_FALSE(fs::exists(home / "argv"));
  helper.stop();
  EXPECT_EQ(ok("kiv_install_unity_modules", request),
            R"({"status":"missing","missing":["linux-il2cpp"]})");
}

// Quitting while the Hub installs ends the Hub's whole process group, helpers included, instead
// of leaving it running orphaned; the modules on disk then decide the answer.
TEST_F(UnityCommands, QuittingEndsTheHubThatInstalls) {
  make_editor(editor_root.parent_path(), "6000.5.9f1");
  install_hub("sleep 300 &\nsleep 300");
  const std::string request = R"({"version": "6000.5.9f1", "modules": ["linux-il2cpp"]})";
  auto installing =
      std::async(std::launch::async, [&] { return call("kiv_install_unity_modules", request); });
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "pid"); }));
  const pid_t hub = std::stoi(read_file(home / "pid"));
  orvane::stop_running_work(*state);
  const bool ended =
      eventually([&] { return ::kill(-hub, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10));
  // Whatever happened, nothing of the Hub outlives the test.
  if (!ended) ::kill(-hub, SIGKILL);
  EXPECT_TRUE(ended);
  EXPECT_EQ(installing.get().json, R"({"status":"missing","missing":["linux-il2cpp"]})");
  // Once quitting, no Hub is started any more.
  fs::remove(home / "argv");
  install_hub("exit 0");
  EXPECT_EQ(ok("kiv_install_unity_modules", request),
            R"({"status":"missing","missing":["linux-il2cpp"]})");
  EXPECT_FALSE(fs::exists(home / "argv"));
}
