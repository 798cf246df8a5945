// Template needs, the Hub install link against a loopback release service, and module
// installation driving a fake Unity Hub program in a temporary home.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/unity/hub_install.hpp"
#include "kiv-core/unity/hub_install_link.hpp"
#include "kiv-core/unity/template_modules.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using Modules = std::vector<std::string>;

namespace {

// The result is dereferenced unchecked, so the text must parse as a manifest.
kiv::PackageManifest manifest(std::string_view json) {
  return *kiv::parse_package_manifest(json);
}

// A file that can't be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The needed editor is unity joined to unityRelease by a dot, or unity alone when there is no
// release.
TEST(UnityTemplates, EditorAndModulesATemplateNeeds) {
  EXPECT_EQ(kiv::required_template_editor(manifest(R"({"name":"t","version":"1.0.0",
      "unity":"6000.5","unityRelease":"9f1"})")),
            "6000.5.9f1");
  EXPECT_EQ(kiv::required_template_editor(manifest(R"({"name":"t","version":"1.0.0",
      "unity":"2022.3"})")),
            "2022.3");
  EXPECT_EQ(kiv::required_template_editor(manifest(R"({"name":"t","version":"1.0.0"})")),
            std::nullopt);

  const auto plain = manifest(R"({"name":"t","version":"1.0.0"})");
  const auto empty = manifest(R"({"name":"t","version":"1.0.0","unityModules":[]})");
  const auto number = manifest(R"({"name":"t","version":"1.0.0","unityModules":3})");
  const auto listed = manifest(R"({"name":"t","version":"1.0.0",
      "unityModules":["windows-il2cpp","windows-mono","linux-il2cpp"]})");
  // A null manifest stands for a template whose manifest isn't at hand; it gets the same modules
  // as one without the field.
  struct Case {
    std::string_view name;
    const kiv::PackageManifest* manifest;
    Modules expected;
  } cases[] = {
      {"com.pellix.template.avatar", &plain, {"windows-mono", "mac-mono", "linux-il2cpp"}},
      {"com.pellix.template.avatar", nullptr, {"windows-mono", "mac-mono", "linux-il2cpp"}},
      {"com.pellix.template.avatar", &empty, {}},
      {"com.pellix.template.avatar", &number, {"windows-mono", "mac-mono", "linux-il2cpp"}},
      {"com.other.template", &plain, {}},
      {"com.other.template", &listed, {"windows-mono", "linux-il2cpp"}},
  };
  // The avatar template falls back to built-in defaults when unityModules is absent or not a list,
  // but an empty list is respected and gives nothing. Other templates have no defaults. The host
  // filter then drops what Linux can't use: of the three listed modules, windows-il2cpp goes and
  // the other two stay in order.
  for (const auto& c : cases) {
    EXPECT_EQ(kiv::modules_for_host("linux", kiv::required_template_modules(c.name, c.manifest)),
              c.expected)
        << c.name;
  }
}

TEST(UnityHubLink, ReleaseLookup) {
  TempDir t;
  orvane::testing::FakeKivRegistry service(t.path());
  // Answers in the order of the look-ups below.
  using orvane::testing::KivReply;
  // Each look-up uses up one reply, so this list and the calls below must stay in step.
  service.script(
      "/unity/editor/release/v1/releases",
      {KivReply::status_with(200,
                             R"({"results":[{"version":"6000.5.9f1","shortRevision":"ab12CD"}]})"),
       KivReply::status_with(404, "{}"),
       KivReply::status_with(200,
                             R"({"results":[{"version":"6000.3.1f1","shortRevision":"ab"}]} x)"),
       KivReply::status_with(200,
                             R"({"results":[{"version":"6000.2.1f1","shortRevision":"xyz"}]})"),
       KivReply::status_with(200, R"({"results":[{"version":"6000.1.1f1","shortRevision":""}]})"),
       KivReply::status_with(200,
                             R"({"results":[{"version":"6000.0.2f1","shortRevision":"ab"}]})")});
  const auto base = service.base_url();
  EXPECT_EQ(kiv::hub_install_link("6000.5.9f1", base), "unityhub://6000.5.9f1/ab12CD");
  // In turn these meet a 404, text after the end of the JSON, a revision that isn't hexadecimal,
  // an empty revision, and an answer about 6000.0.2f1 when 6000.0.1f1 was asked for. Each must
  // give no link instead of a wrong one.
  for (const char* v : {"6000.4.1f1", "6000.3.1f1", "6000.2.1f1", "6000.1.1f1", "6000.0.1f1"})
    EXPECT_EQ(kiv::hub_install_link(v, base), std::nullopt) << v;
  // Forgets the requests so far, so that the final check sees only those of the malformed
  // versions. There must be none: a version that isn't complete and well formed is refused before
  // the service is asked.
  service.clear_requests();
  for (const char* v : {"6000.5.9", "6000.5", "6000.5.9f1-beta", "6000.5.9f1 x", "6000/5.9f1"})
    EXPECT_EQ(kiv::hub_install_link(v, base), std::nullopt) << v;
  EXPECT_TRUE(service.requests().empty());
}

TEST(UnityHubLink, SlowServiceGivesNoLink) {
  TempDir t;
  orvane::testing::FakeKivRegistry service(t.path());
  auto reply = orvane::testing::KivReply::status_with(
      200, R"({"results":[{"version":"6000.5.9f1","shortRevision":"ab"}]})");
  // The head of the reply arrives at once and the body only after 25 seconds. Returning within 24
  // shows that the look-up gave up by itself and that its time limit covers the body too.
  reply.stall_after_head = std::chrono::seconds(25);
  service.always("/unity/editor/release/v1/releases", reply);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kiv::hub_install_link("6000.5.9f1", service.base_url()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(24));
}

namespace {

// A home with Unity 6000.5.9f1 in the Hub's default folder and a fake Hub program whose body
// is given. The program records its arguments and its pid.
struct HubHome {
  // Members are initialised in the order they are declared, and the later ones use the folder, so
  // it must stay first. Destruction runs backwards, so the environment is restored before the
  // folder goes.
  TempDir t;
  ScopedEnv home{"HOME", t.path().c_str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
  fs::path root = t / "Unity/Hub/Editor/6000.5.9f1";
  fs::path hub = t / "opt/unityhub/unityhub";
  fs::path log = t / ".config/UnityHub/logs/info-log.json";
  kiv::HubInstallSettings settings;

  explicit HubHome(std::string_view body) {
    write_file(root / "Editor/Unity", "");
    // The folder starts out empty, so no module counts as installed until the script creates one.
    fs::create_directories(root / "Editor/Data/PlaybackEngines");
    // A line from before the start, by another process, which an install must not take for its own
    // Hub's.
    write_file(log, "{\"pid\":1,\"msg\":\"old\"}\n");
    // The arguments are written before the pid, so once the pid file exists argv is complete. ROOT
    // and LOG are there for the body to use. The body is passed as an argument to fmt, so its own
    // braces need no doubling.
    write_file(hub, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/argv'\necho $$ > "
                                "'{0}/pid'\nROOT='{1}'\nLOG='{2}'\n{3}\n",
                                t.path().string(), root.string(), log.string(), body));
    ::chmod(hub.c_str(), 0755);
    settings.hub = hub;
    // Reports no running Hub, whatever runs on the machine.
    settings.processes_in_dir = [](const fs::path&) { return std::size_t{0}; };
    // Shortened times: a lock held for 800 ms makes the Hub stuck, 400 ms without a lock line ends
    // the sighting, and 30 seconds is only a backstop.
    settings.poll = std::chrono::milliseconds(50);
    settings.stuck_after = std::chrono::milliseconds(800);
    settings.lock_lapse = std::chrono::milliseconds(400);
    settings.limit = std::chrono::seconds(30);
  }
  // Settings are read at the call, so a test can change them after construction.
  auto install(const Modules& modules) {
    return kiv::install_unity_modules("6000.5.9f1", modules, settings);
  }
};

// One path is spelled in mixed case and the other in lower case, so both are found only if the
// case of these folders is ignored.
constexpr std::string_view kMakeModules =
    "mkdir -p \"$ROOT/Editor/Data/PlaybackEngines/WindowsStandaloneSupport/Variations/"
    "win64_player_nondevelopment_mono\" \"$ROOT/Editor/Data/PlaybackEngines/linuxstandalonesupport/"
    "variations/linux64_player_development_il2cpp\"";

}  // namespace

TEST(UnityHubInstall, StartsTheHubHeadlessAndJudgesTheModulesOnDisk) {
  {
    HubHome h(kMakeModules);
    const auto status = h.install({"windows-mono", "linux-il2cpp"});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->kind, kiv::HubInstallStatus::Kind::done);
    EXPECT_EQ(read_text(h.t / "argv"),
              "--\n--headless\ninstall-modules\n--version\n6000.5.9f1\n-m\nwindows-mono\n"
              "linux-il2cpp\n--childModules\n");
  }
  {
    // A Hub that fails is no error of the install: the disk is still checked, and the missing
    // modules are reported in the order they were asked for.
    HubHome h("exit 1");
    const auto status = h.install({"windows-mono", "linux-il2cpp"});
    ASSERT_TRUE(status);
    EXPECT_EQ(orvane::platform::json::to_compact(kiv::to_json(*status)),
              R"({"status":"missing","missing":["windows-mono","linux-il2cpp"]})");
  }
}

TEST(UnityHubInstall, RefusedRequestsStartNothing) {
  HubHome h(kMakeModules);
  // Ids end up on the Hub's command line, where one with a leading dash would read as an option.
  // One bad id refuses the whole request, as the last list shows.
  for (const Modules& modules : {Modules{}, Modules{"-x"}, Modules{"linux mono"}, Modules{""},
                                 Modules{"linux-mono", "--help"}}) {
    const auto status = h.install(modules);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kiv::kInvalidHubRequest);
  }
  EXPECT_EQ(kiv::install_unity_modules("-6000", {"linux-mono"}, h.settings).error(),
            kiv::kInvalidHubRequest);
  EXPECT_EQ(kiv::install_unity_modules("2019.1.1f1", {"linux-mono"}, h.settings).error(),
            "Unity 2019.1.1f1 isn't installed.");
  // Checks that the search for running processes looks in the Hub program's own folder, and
  // reports one so that the Hub counts as open.
  h.settings.processes_in_dir = [&](const fs::path& dir) {
    EXPECT_EQ(dir, h.hub.parent_path());
    return std::size_t{1};
  };
  EXPECT_EQ(h.install({"linux-mono"})->kind, kiv::HubInstallStatus::Kind::hub_open);
  // The lookup still reports a process, yet the missing program is the answer, so that check comes
  // first. Were the lookup called, its folder check would fail.
  h.settings.hub = h.t / "nothing";
  EXPECT_EQ(h.install({"linux-mono"}).error(),
            "Unity Hub wasn't found. Install it, then try again.");
  // The script writes argv as its first act, so its absence proves that no request above got as
  // far as starting it.
  EXPECT_FALSE(fs::exists(h.t / "argv"));
}

TEST(UnityHubInstall, OneAtATime) {
  HubHome h("sleep 1");
  // The async policy is needed: a deferred call would not run until get(), and the wait below
  // would never see the pid file.
  auto first = std::async(std::launch::async, [&] { return h.install({"linux-mono"}); });
  ASSERT_TRUE(orvane::testing::eventually([&] { return fs::exists(h.t / "pid"); }));
  // The first Hub sleeps for a second, which leaves time for this call to find it at work. The
  // last call shows that the next install is let in once the first has finished.
  EXPECT_EQ(h.install({"linux-mono"})->kind, kiv::HubInstallStatus::Kind::busy);
  EXPECT_EQ(first.get()->kind, kiv::HubInstallStatus::Kind::missing);
  EXPECT_EQ(h.install({"linux-mono"})->kind, kiv::HubInstallStatus::Kind::missing);
}

TEST(UnityHubInstall, AHubHoldingItsLockIsStoppedWithItsHelpers) {
  // The background sleep plays the Hub's helper process. The loop logs a lock line under the
  // script's own pid about every 100 ms, well inside the 400 ms lapse, so the sighting lasts past
  // the 800 ms limit.
  HubHome h(
      "sleep 300 &\n"
      "while true; do echo \"{\\\"pid\\\":$$,\\\"msg\\\":\\\"install lock held\\\"}\" >> "
      "\"$LOG\"; sleep 0.1; done");
  const auto status = h.install({"linux-mono"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, kiv::HubInstallStatus::Kind::stuck);
  const pid_t pid = std::stoi(read_text(h.t / "pid"));
  // A negative pid addresses the whole process group and signal 0 only probes, so ESRCH means that
  // no member is left, the background sleep included. The processes may take a moment to go, hence
  // the wait.
  EXPECT_TRUE(orvane::testing::eventually([&] { return ::kill(-pid, 0) != 0 && errno == ESRCH; },
                                          std::chrono::seconds(5)));
}

TEST(UnityHubInstall, OtherProcessesLockLinesAndTheTimeLimit) {
  HubHome h(
      "while true; do echo '{\"pid\":1,\"msg\":\"install lock held\"}' >> \"$LOG\"; sleep 0.1; "
      "done");
  // The limit lies above the 800 ms for a stuck Hub, so if the lines of pid 1 were counted, the
  // result would be stuck before the time ran out.
  h.settings.limit = std::chrono::milliseconds(1500);
  EXPECT_EQ(h.install({"linux-mono"})->kind, kiv::HubInstallStatus::Kind::timed_out);
}

// A lock sighting that lapses starts the stuck span afresh: two bursts of lock lines, each
// well shorter than the span (room for a loaded machine) but longer together with the pause,
// never make the Hub stuck.
TEST(UnityHubInstall, ALapsedLockSightingStartsTheSpanAgain) {
  // Formatted twice over: the empty braces take the number of lines, and the doubled ones become
  // the braces of the JSON. The text is no compile-time constant, so fmt needs runtime() to accept
  // it.
  const std::string burst =
      "for i in $(seq {}); do echo \"{{\\\"pid\\\":$$,\\\"msg\\\":\\\"install lock "
      "held\\\"}}\" >> \"$LOG\"; sleep 0.1; done\n";
  HubHome h(fmt::format(fmt::runtime(burst), 8) + "sleep 1\n" +
            fmt::format(fmt::runtime(burst), 8));
  // Eight lines at 0.1 s make a burst of about 0.8 s. With the 1 s pause, both bursts span about
  // 2.6 s, over the 2 s limit, but the pause outlasts the 0.5 s lapse and the count restarts.
  h.settings.stuck_after = std::chrono::milliseconds(2000);
  h.settings.lock_lapse = std::chrono::milliseconds(500);
  const auto status = h.install({"linux-mono"});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->kind, kiv::HubInstallStatus::Kind::missing);
  // Without the lapse the same Hub is stuck: the span runs from the first burst on.
  HubHome again(fmt::format(fmt::runtime(burst), 8) + "sleep 1\n" +
                fmt::format(fmt::runtime(burst), 8));
  again.settings.stuck_after = std::chrono::milliseconds(2000);
  // Now the pause is shorter than the lapse, so the span reaches 2 s during the second burst,
  // which runs from about 1.8 to 2.6 s.
  again.settings.lock_lapse = std::chrono::milliseconds(5000);
  EXPECT_EQ(again.install({"linux-mono"})->kind, kiv::HubInstallStatus::Kind::stuck);
}

// With neither HOME nor XDG_CONFIG_HOME there is no Hub log to watch: the Hub still runs, and
// the modules on disk decide.
TEST(UnityHubInstall, WithoutAConfigFolderTheHubRunsToItsExit) {
  // The sleep keeps the Hub alive for several polls of 50 ms, so the wait itself runs without a
  // log.
  HubHome h(std::string(kMakeModules) + "\nsleep 0.3");
  const kiv::UnityEditor editor{"6000.5.9f1", h.root / "Editor" / "Unity"};
  // Without HOME the default editor folders are empty, so the editor has to be handed in for the
  // install to find it.
  h.settings.editors = [editor] { return std::vector<kiv::UnityEditor>{editor}; };
  // Must come after HubHome, which sets HOME itself. Being declared later, it is also undone
  // first.
  ScopedEnv no_home{"HOME", nullptr};
  ASSERT_EQ(kiv::unity_hub_config_dir(), std::nullopt);
  const auto status = h.install({"windows-mono", "linux-il2cpp"});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->kind, kiv::HubInstallStatus::Kind::done);
  // Still just the line written by the constructor.
  EXPECT_EQ(read_text(h.log), "{\"pid\":1,\"msg\":\"old\"}\n");
}

TEST(UnityHubInstall, NewLogLinesOnly) {
  TempDir t;
  const fs::path log = t / "info-log.json";
  // The caller keeps the offset between calls, and each read moves it past what it returned. A log
  // that doesn't exist yet gives no lines and no error.
  std::uint64_t offset = 0;
  EXPECT_TRUE(kiv::read_new_log_lines(log, offset).empty());
  write_file(log, "one\ntwo\n");
  EXPECT_EQ(kiv::read_new_log_lines(log, offset), (Modules{"one", "two"}));
  EXPECT_TRUE(kiv::read_new_log_lines(log, offset).empty());
  { std::ofstream(log, std::ios::app) << "three\n"; }
  EXPECT_EQ(kiv::read_new_log_lines(log, offset), (Modules{"three"}));
  // The offset stands at 14 by now (8 bytes, then 6 more), but the new file has only 4. A file
  // shorter than the offset has been replaced, so reading starts again from its beginning.
  write_file(log, "new\n");
  EXPECT_EQ(kiv::read_new_log_lines(log, offset), (Modules{"new"}));
  // A backlog over what is read at once: only its latest megabyte is.
  const std::string backlog = "first\n" + std::string(std::size_t{1} << 20, 'x') + "\nlast\n";
  write_file(log, backlog);
  offset = 0;
  const auto lines = kiv::read_new_log_lines(log, offset);
  // The backlog is 6 + 1048576 + 6 = 1048588 bytes, so its latest megabyte starts at byte 12,
  // inside the run of x, and "first" falls outside. The offset still moves to the end, so the
  // skipped part is not read later.
  EXPECT_EQ(offset, backlog.size());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "last");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "first"), lines.end());
}
