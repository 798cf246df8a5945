// The launcher as its Debian package installs it. The suite's packages (tests/package/
// build-packages: this build with the release record "deb", at the project's version and at the
// next one) go into a scratch root by the real dpkg with a database of the root's own, and the
// installed program runs on the test's display against the fake update host: the window shows,
// it asks for the updates of Debian packages, its badge names the installed desktop entry and the
// scheme of its links is registered. Offered the next package, it installs it through the
// package tool (a stand-in pkexec runs the step as it is, and its dpkg works on the scratch root)
// and starts again as the new version.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_cdn.hpp"
#include "platform/json/serialize.hpp"
#include "support/dbus_menu.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/update_builds.hpp"
#include "support/webdriver.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace t = orvane::testing;
using orvane::testing::CdnReply;
using orvane::testing::eventually;

namespace {

constexpr const char* kBusName = "com.orvane.launcher";

std::string deb_of(const std::string& version) {
  return std::string(ORVANE_TEST_DEBS) + "/orvane-launcher_" + version + "_amd64.deb";
}

// A root folder for packages, with a dpkg database of its own; dpkg installs into it as it
// installs into "/" (no maintainer scripts run: the launcher's package has none).
class ScratchRoot {
 public:
  ScratchRoot() {
    fs::create_directories(admin() / "info");
    fs::create_directories(admin() / "updates");
    t::write_file(admin() / "status", "");
  }

  fs::path path() const { return dir_ / "root"; }
  fs::path admin() const { return path() / "var/lib/dpkg"; }
  fs::path program() const { return path() / "usr/bin/orvane-launcher"; }

  // dpkg on this root: its files, its database and its log, none of the machine's. The
  // libraries the package depends on are the machine's, which this database does not list.
  std::vector<std::string> dpkg_command() const {
    return {"/usr/bin/dpkg",
            "--instdir=" + path().string(),
            "--admindir=" + admin().string(),
            "--log=" + (dir_ / "dpkg.log").string(),
            "--force-not-root",
            "--force-depends"};
  }

  void install(const std::string& deb) const {
    auto argv = dpkg_command();
    argv.insert(argv.end(), {"-i", deb});
    const auto r =
        t::run_process(argv, t::inherited_environment(), std::nullopt, std::chrono::minutes(2));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // The version dpkg has installed, or "" when none.
  std::string installed_version() const {
    const auto r = t::run_process({"/usr/bin/dpkg-query", "--admindir=" + admin().string(),
                                   "--showformat=${Version}", "--show", "orvane-launcher"},
                                  t::inherited_environment());
    return r.exit_code == 0 ? r.out : "";
  }

  const t::TempDir& dir() const { return dir_; }

 private:
  t::TempDir dir_;
};

// What a test of the installed launcher shares: a scratch root with the current package, a
// fresh home, the update host whose feed names the package type in its path, and the data
// folders of a desktop that has the root's /usr/share among its own.
class InstalledLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(deb_of(ORVANE_CURRENT_VERSION))) << deb_of(ORVANE_CURRENT_VERSION);
    root.install(deb_of(ORVANE_CURRENT_VERSION));
    ASSERT_EQ(root.installed_version(), ORVANE_CURRENT_VERSION);
    fs::create_directories(root.dir() / "host" / "builds");
  }

  // The environment of the programs the test runs on the launcher's desktop.
  std::map<std::string, std::string> desktop_environment() const {
    return t::inherited_environment({{"XDG_DATA_DIRS", data_dirs}});
  }

  // Messages of the launcher's log so far, every file of it.
  std::string log_text() const {
    std::string log;
    const auto logs = home / ".config/Orvane/logs";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs, ec)) log += t::read_file(e.path());
    return log;
  }

  ScratchRoot root;
  t::ScopedHome home;
  t::ScopedEnv no_login{"PELLIX__REQUIRE_LOGIN", "false"};
  t::ScopedEnv no_appimage{"APPIMAGE", nullptr};
  std::string data_dirs = (root.path() / "usr/share").string() + ":/usr/local/share:/usr/share";
  t::ScopedEnv desktop_data{"XDG_DATA_DIRS", data_dirs.c_str()};
  t::FakeCdn host{root.dir() / "host"};
  std::string feed = host.base_url() + "/client/{{bundle_type}}/latest.json";
  t::ScopedEnv endpoint{"PELLIX__UPDATER__ENDPOINT", feed.c_str()};
};

}  // namespace

// The installed program shows its window, takes its updates as a Debian package, badges the
// installed desktop entry and has its link scheme registered.
TEST_F(InstalledLauncher, ShowsItsWindowAsTheInstalledDebianPackage) {
  for (const char* file : {"usr/share/applications/orvane-launcher.desktop",
                           "usr/share/icons/hicolor/32x32/apps/orvane-launcher.png",
                           "usr/share/icons/hicolor/128x128/apps/orvane-launcher.png",
                           "usr/share/icons/hicolor/256x256/apps/orvane-launcher.png",
                           "usr/share/icons/hicolor/scalable/apps/orvane-launcher.svg",
                           "usr/share/metainfo/com.orvane.launcher.metainfo.xml",
                           "usr/share/doc/orvane-launcher/copyright"}) {
    EXPECT_TRUE(fs::is_regular_file(root.path() / file)) << file;
  }
  host.always("/client/deb/latest.json", CdnReply::status_only(204));
  t::WebDriverSession s(root.program().string(), {"--automation"});
  ASSERT_TRUE(eventually([&] { return s.title() == "Orvane Launcher"; }));

  // The package type it records is in the feed's path, and it can install what it is offered.
  ASSERT_TRUE(eventually([&] { return !host.requests_under("/client/").empty(); }))
      << json::to_compact(s.invoke("check_self_update"));
  for (const auto& r : host.requests_under("/client/"))
    EXPECT_EQ(r.path, "/client/deb/latest.json");
  const std::string status = json::to_compact(s.invoke("check_self_update"));
  EXPECT_NE(status.find(R"("current_version":")" ORVANE_CURRENT_VERSION "\""), std::string::npos)
      << status;
  EXPECT_NE(status.find(R"("cannot_install":null)"), std::string::npos) << status;

  // The scheme: the desktop's answer is the installed entry or the launcher's own handler, and
  // either starts the installed program.
  std::string handler;
  ASSERT_TRUE(eventually([&] {
    handler =
        t::run_process({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/ov-launcher"},
                       desktop_environment())
            .out;
    return handler == "orvane-launcher.desktop\n" || handler == "orvane-launcher-handler.desktop\n";
  })) << handler;
  const fs::path entry = handler == "orvane-launcher.desktop\n"
                             ? root.path() / "usr/share/applications/orvane-launcher.desktop"
                             : home / ".local/share/applications/orvane-launcher-handler.desktop";
  const std::string entry_text = t::read_file(entry);
  EXPECT_NE(entry_text.find("MimeType=x-scheme-handler/ov-launcher;"), std::string::npos)
      << entry_text;
  if (handler == "orvane-launcher-handler.desktop\n") {
    EXPECT_NE(entry_text.find("Exec=" + root.program().string() + " %u"), std::string::npos)
        << entry_text;
  }

  // The badge goes to the entry the package installed, under its own name.
  std::atomic<bool> heard{false};
  std::string monitored;
  std::thread monitor([&] {
    monitored =
        t::run_process_until({"/usr/bin/dbus-monitor", "--session",
                              "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                             t::inherited_environment(),
                             [&](const std::string& out) {
                               heard = out.find("int64 3") != std::string::npos;
                               return heard.load();
                             })
            .out;
    heard = true;
  });
  // The monitor may not listen yet when a count goes out: a count follows a clear until it is
  // heard.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!heard && std::chrono::steady_clock::now() < give_up) {
    s.invoke("chat_set_unread", R"({"count": 0})");
    s.invoke("chat_set_unread", R"({"count": 3})");
    eventually([&] { return heard.load(); }, std::chrono::seconds(1));
  }
  monitor.join();
  const auto three = monitored.find("int64 3");
  ASSERT_NE(three, std::string::npos) << monitored;
  const auto app = monitored.rfind("string \"application://", three);
  ASSERT_NE(app, std::string::npos) << monitored;
  EXPECT_EQ(monitored.substr(app, monitored.find('\n', app) - app),
            "string \"application://orvane-launcher.desktop\"")
      << monitored;
  EXPECT_TRUE(fs::is_regular_file(root.path() / "usr/share/applications/orvane-launcher.desktop"));
}

// Offered the next package at start, the installed launcher downloads it, installs it with the
// package tool through pkexec and starts again from the same path as the new version.
TEST_F(InstalledLauncher, InstallsTheNextPackageThroughThePackageToolAndStartsAsIt) {
  const std::string next = ORVANE_NEXT_VERSION;
  ASSERT_TRUE(fs::exists(deb_of(next))) << deb_of(next);
  t::SigningKey key(root.dir() / "key");
  t::ScopedEnv pubkey("PELLIX__UPDATER__PUBKEY", key.pubkey_b64.c_str());
  const std::string package = t::read_file(deb_of(next));
  t::write_file(root.dir() / "host/builds" / ("orvane-launcher_" + next + "_amd64.deb"), package);
  host.always(
      "/client/deb/latest.json",
      CdnReply::with_body(R"({"version": ")" + next +
                          R"(", "platforms": {"linux-x86_64-deb": {"url": ")" + host.base_url() +
                          "/builds/orvane-launcher_" + next + R"(_amd64.deb", "signature": ")" +
                          key.sign(package, "version:" + next) + "\"}}}"));

  // pkexec stands in: it records what it was asked and runs it as it is, with the search path
  // pkexec gives and a dpkg that works on the scratch root before the machine's programs.
  const fs::path bin = root.dir() / "bin";
  const fs::path tools = root.dir() / "tools";
  const fs::path asked = root.dir() / "pkexec-asked.txt";
  fs::create_directories(bin);
  fs::create_directories(tools);
  std::string dpkg = "#!/bin/sh\nexec";
  for (const auto& arg : root.dpkg_command()) dpkg += " '" + arg + "'";
  t::write_file(tools / "dpkg", dpkg + " \"$@\"\n");
  const fs::path said = root.dir() / "pkexec-stderr.txt";
  t::write_file(said, "");
  t::write_file(bin / "pkexec",
                "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" >> '" + asked.string() + "'\nPATH='" +
                    tools.string() +
                    "':/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" +
                    " exec \"$@\" 2>> '" + said.string() + "'\n");
  fs::permissions(tools / "dpkg", fs::perms(0755));
  fs::permissions(bin / "pkexec", fs::perms(0755));
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  t::ScopedEnv with_pkexec("PATH", path.c_str());

  std::optional<int> relaunched;
  {
    t::WebDriverSession s(root.program().string(), {"--automation"});
    ASSERT_TRUE(
        eventually([&] { return root.installed_version() == next; }, std::chrono::seconds(120)))
        << log_text() << t::read_file(said);
    ASSERT_TRUE(eventually([&] {
      return log_text().find("started the launcher again") != std::string::npos;
    })) << log_text();
    ASSERT_TRUE(eventually([&] {
      relaunched = t::bus_name_owner_pid(kBusName);
      if (!relaunched) return false;
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(*relaunched) + "/exe", ec) ==
             root.program();
    })) << log_text();
  }
  EXPECT_EQ(t::read_file(asked), "/bin/sh\n-c\n");
  const fs::path unpacked = root.dir() / "unpacked";
  const auto r = t::run_process({"/usr/bin/dpkg-deb", "-x", deb_of(next), unpacked.string()},
                                t::inherited_environment());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(t::read_file(root.program()) == t::read_file(unpacked / "usr/bin/orvane-launcher"))
      << "the installed program is not the next package's";

  // The next start is the new version: it says so in its log and finds itself up to date.
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = log_text();
    const auto again = log.find("started the launcher again");
    return again != std::string::npos &&
           log.find("self-update: up to date", again) != std::string::npos;
  })) << log;
  const auto installed = log.find("self-update: installed - relaunching");
  ASSERT_NE(installed, std::string::npos) << log;
  const auto restarted = log.find("starting Orvane launcher", installed);
  ASSERT_NE(restarted, std::string::npos) << log;
  const std::string start_line = log.substr(restarted, log.find('\n', restarted) - restarted);
  EXPECT_NE(start_line.find("app_version: \\\"" + next + "\\\""), std::string::npos) << start_line;
  ::kill(*relaunched, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !t::bus_name_owner_pid(kBusName); }));
}
