// The launcher as its Debian package installs it. The suite's packages (tests/package/
// build-packages: this build with the release record "deb", at the project's version and at the
// next one) go into a scratch root by the real dpkg with a database of the root's own, and the
// installed program runs on the test's display against the fake update host: the window shows,
// it asks for the updates of Debian packages, its badge names the installed desktop entry and its
// links go to that entry, not to a handler of its own. Offered the next package, it installs it
// through apt (a stand-in pkexec runs the step as it is, and apt works on the scratch root with
// a local repository) and starts again as the new version, or, when a new dependency of the
// next package cannot be had, stays as it was, installed and configured.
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
// installs into "/" (no maintainer scripts run: the launcher's package has none). The database
// starts as a copy of the machine's, without the file lists: the libraries the package depends
// on are the machine's, and apt finds them installed. apt works on the root too, with sources,
// lists and cache of its own and none of the machine's settings: its one source is a local
// repository, `repository()`, which `publish()` indexes.
class ScratchRoot {
 public:
  ScratchRoot() {
    fs::create_directories(admin() / "info");
    fs::create_directories(admin() / "updates");
    fs::copy_file("/var/lib/dpkg/status", admin() / "status");
    for (const auto& e : fs::directory_iterator("/var/lib/dpkg/info")) {
      if (e.path().extension() == ".list")
        t::write_file(admin() / "info" / e.path().filename(), "");
    }
    const fs::path apt = dir_ / "apt";
    for (const char* d : {"parts", "state/lists/partial", "cache/archives/partial", "log"})
      fs::create_directories(apt / d);
    fs::create_directories(repository());
    t::write_file(apt / "sources.list",
                  "deb [trusted=yes] file:" + repository().string() + " ./\n");
    std::string dpkg = "#!/bin/sh\nexec";
    for (const auto& arg : dpkg_command()) dpkg += " '" + arg + "'";
    fs::create_directories(tools());
    t::write_file(tools() / "dpkg", dpkg + " \"$@\"\n");
    fs::permissions(tools() / "dpkg", fs::perms(0755));
    const auto dir = [&](const char* key, const fs::path& p) {
      return std::string(key) + " \"" + p.string() + "\";\n";
    };
    t::write_file(
        apt_config(),
        dir("Dir::Etc::main", "/dev/null") + dir("Dir::Etc::parts", apt / "parts") +
            dir("Dir::Etc::sourcelist", apt / "sources.list") +
            dir("Dir::Etc::sourceparts", apt / "parts") +
            dir("Dir::Etc::preferences", "/dev/null") +
            dir("Dir::Etc::preferencesparts", apt / "parts") + dir("Dir::State", apt / "state") +
            dir("Dir::State::status", admin() / "status") + dir("Dir::Cache", apt / "cache") +
            dir("Dir::Cache::pkgcache", "") + dir("Dir::Cache::srcpkgcache", "") +
            dir("Dir::Log", apt / "log") + dir("Dir::Bin::dpkg", tools() / "dpkg") +
            "Acquire::Languages \"none\";\nAPT::Sandbox::User \"root\";\n");
  }

  fs::path path() const { return dir_ / "root"; }
  fs::path admin() const { return path() / "var/lib/dpkg"; }
  fs::path program() const { return path() / "usr/games/orvane-launcher"; }
  fs::path apt_config() const { return dir_ / "apt/apt.conf"; }
  fs::path repository() const { return dir_ / "repo"; }
  // Holds a dpkg that works on this root.
  fs::path tools() const { return dir_ / "tools"; }

  // dpkg on this root: its files, its database and its log, none of the machine's.
  std::vector<std::string> dpkg_command() const {
    return {"/usr/bin/dpkg", "--instdir=" + path().string(), "--admindir=" + admin().string(),
            "--log=" + (dir_ / "dpkg.log").string(), "--force-not-root"};
  }

  void install(const std::string& deb) const {
    auto argv = dpkg_command();
    argv.insert(argv.end(), {"-i", deb});
    const auto r =
        t::run_process(argv, t::inherited_environment(), std::nullopt, std::chrono::minutes(2));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Indexes the repository's packages and has apt read the index, as apt-get update does.
  void publish() const {
    const auto index = t::run_process(
        {"/bin/sh", "-c", "cd '" + repository().string() + "' && dpkg-scanpackages . > Packages"},
        t::inherited_environment());
    ASSERT_EQ(index.exit_code, 0) << index.err;
    const auto update =
        t::run_process({"/usr/bin/apt-get", "update", "-q"},
                       t::inherited_environment({{"APT_CONFIG", apt_config().string()}}),
                       std::nullopt, std::chrono::minutes(2));
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
  }

  // The version of `package` that dpkg has installed, or "" when none; with `status`, its
  // status after the version ("1.0 install ok installed").
  std::string installed_version(const std::string& package = "orvane-launcher",
                                bool status = false) const {
    const auto r =
        t::run_process({"/usr/bin/dpkg-query", "--admindir=" + admin().string(),
                        status ? "--showformat=${Version} ${Status}" : "--showformat=${Version}",
                        "--show", package},
                       t::inherited_environment());
    return r.exit_code == 0 ? r.out : "";
  }

  const t::TempDir& dir() const { return dir_; }

 private:
  t::TempDir dir_;
};

// A package of nothing but a file that tells it is there, as a dependency that the next launcher
// package adds.
void build_dependency(const fs::path& work, const fs::path& deb) {
  const fs::path tree = work / "dependency";
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/share/orvane-test-extra");
  t::write_file(tree / "usr/share/orvane-test-extra/here", "1\n");
  t::write_file(tree / "DEBIAN/control",
                "Package: orvane-test-extra\nVersion: 1\nArchitecture: all\n"
                "Maintainer: Orvane <launcher@orvane.com>\nDescription: a dependency of a test\n");
  const auto r =
      t::run_process({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree.string(), deb.string()},
                     t::inherited_environment());
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// `deb` again, its Depends naming orvane-test-extra too.
void add_dependency(const std::string& deb, const fs::path& work, const fs::path& out) {
  const fs::path tree = work / "repacked";
  auto r =
      t::run_process({"/usr/bin/dpkg-deb", "-R", deb, tree.string()}, t::inherited_environment());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string control = t::read_file(tree / "DEBIAN/control");
  const auto depends = control.find("\nDepends: ");
  ASSERT_NE(depends, std::string::npos) << control;
  control.insert(control.find('\n', depends + 1), ", orvane-test-extra (>= 1)");
  t::write_file(tree / "DEBIAN/control", control);
  r = t::run_process({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree.string(), out.string()},
                     t::inherited_environment(), std::nullopt, std::chrono::minutes(2));
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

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
  for (const char* file :
       {"usr/share/applications/orvane-launcher.desktop",
        "usr/share/icons/hicolor/32x32/apps/orvane-launcher.png",
        "usr/share/icons/hicolor/128x128/apps/orvane-launcher.png",
        "usr/share/icons/hicolor/256x256/apps/orvane-launcher.png",
        "usr/share/icons/hicolor/scalable/apps/orvane-launcher.svg",
        "usr/share/metainfo/com.orvane.launcher.metainfo.xml",
        "usr/share/man/man6/orvane-launcher.6.gz", "usr/share/doc/orvane-launcher/copyright"}) {
    EXPECT_TRUE(fs::is_regular_file(root.path() / file)) << file;
  }
  // The copyright file in Debian's machine-readable format: the launcher's own files under the
  // licence the package names, and what is built in, not whole copies of other packages' files.
  const fs::path copyright = root.path() / "usr/share/doc/orvane-launcher/copyright";
  const std::string notices = t::read_file(copyright);
  EXPECT_TRUE(notices.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
      << notices.substr(0, 200);
  EXPECT_NE(notices.find("\n\nFiles: *\nCopyright: Orvane\nLicense: "), std::string::npos);
  EXPECT_EQ(notices.find("License: Unknown"), std::string::npos);
  EXPECT_LT(fs::file_size(copyright), 1u << 20);
  const auto section = t::run_process({"/usr/bin/dpkg-query", "--admindir=" + root.admin().string(),
                                       "--showformat=${Section}", "--show", "orvane-launcher"},
                                      t::inherited_environment());
  EXPECT_EQ(section.out, "games");
  host.always("/client/deb/latest.json", CdnReply::status_only(204));
  // The desktop's cache of the package's entries, which the desktop's trigger makes on a real
  // system; and the handler of its own that a launcher installed elsewhere wrote and left behind.
  const auto cached = t::run_process(
      {"/usr/bin/update-desktop-database", (root.path() / "usr/share/applications").string()},
      desktop_environment());
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  const fs::path own_handler = home / ".local/share/applications/orvane-launcher-handler.desktop";
  fs::create_directories(own_handler.parent_path());
  t::write_file(
      own_handler,
      "[Desktop Entry]\nType=Application\nName=Orvane Launcher\nExec=" +
          (home / "gone/orvane-launcher").string() +
          " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/ov-launcher;\n");
  fs::create_directories(home / ".config");
  t::write_file(
      home / ".config/mimeapps.list",
      "[Default Applications]\nx-scheme-handler/ov-launcher=orvane-launcher-handler.desktop\n");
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

  // The scheme is the installed entry's: the launcher wrote no handler of its own, and the one
  // left behind, which started a program that is gone, went with its default.
  std::string handler;
  ASSERT_TRUE(eventually([&] {
    handler =
        t::run_process({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/ov-launcher"},
                       desktop_environment())
            .out;
    return handler == "orvane-launcher.desktop\n" && !fs::exists(own_handler);
  })) << handler
      << log_text();
  const std::string entry_text =
      t::read_file(root.path() / "usr/share/applications/orvane-launcher.desktop");
  EXPECT_NE(entry_text.find("MimeType=x-scheme-handler/ov-launcher;"), std::string::npos)
      << entry_text;
  EXPECT_NE(entry_text.find("Exec=orvane-launcher %u"), std::string::npos) << entry_text;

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

// Offered at start the next package, whose Depends names a package that is not installed, the
// installed launcher downloads it and installs it through pkexec with apt. Where the repository
// has the new dependency, apt installs both and the launcher starts again from the same path as
// the new version; where it cannot be had, apt refuses before it changes anything, the launcher
// says so with apt's reason in its log, and the old version stays installed and configured.
class InstalledLauncherUpdate : public InstalledLauncher,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(InstalledLauncherUpdate, InstallsTheNextPackageThroughAptOrLeavesTheOldOneAsItWas) {
  const bool dependency_in_repository = GetParam();
  const std::string next = ORVANE_NEXT_VERSION;
  ASSERT_TRUE(fs::exists(deb_of(next))) << deb_of(next);
  const fs::path next_deb = root.dir() / ("orvane-launcher_" + next + "_amd64.deb");
  ASSERT_NO_FATAL_FAILURE(add_dependency(deb_of(next), root.dir().path(), next_deb));
  if (dependency_in_repository) {
    ASSERT_NO_FATAL_FAILURE(
        build_dependency(root.dir().path(), root.repository() / "orvane-test-extra_1_all.deb"));
  }
  ASSERT_NO_FATAL_FAILURE(root.publish());

  t::SigningKey key(root.dir() / "key");
  t::ScopedEnv pubkey("PELLIX__UPDATER__PUBKEY", key.pubkey_b64.c_str());
  const std::string package = t::read_file(next_deb);
  t::write_file(root.dir() / "host/builds" / next_deb.filename(), package);
  host.always(
      "/client/deb/latest.json",
      CdnReply::with_body(R"({"version": ")" + next +
                          R"(", "platforms": {"linux-x86_64-deb": {"url": ")" + host.base_url() +
                          "/builds/orvane-launcher_" + next + R"(_amd64.deb", "signature": ")" +
                          key.sign(package, "version:" + next) + "\"}}}"));

  // pkexec stands in: it records what it was asked and runs it as it is, with the search path
  // pkexec gives after a dpkg that works on the scratch root, should anything run dpkg by name.
  // apt finds its settings for the scratch root in APT_CONFIG, which the real pkexec would not
  // pass on.
  const fs::path bin = root.dir() / "bin";
  const fs::path asked = root.dir() / "pkexec-asked.txt";
  fs::create_directories(bin);
  const fs::path said = root.dir() / "pkexec-stderr.txt";
  t::write_file(said, "");
  t::write_file(bin / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" >> '" + asked.string() +
                                    "'\nPATH='" + root.tools().string() +
                                    "':/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:"
                                    "/sbin:/bin exec \"$@\" 2>> '" +
                                    said.string() + "'\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  t::ScopedEnv with_pkexec("PATH", path.c_str());
  t::ScopedEnv apt_config("APT_CONFIG", root.apt_config().c_str());

  const fs::path unpacked = root.dir() / "unpacked";
  const auto r = t::run_process({"/usr/bin/dpkg-deb", "-x", deb_of(next), unpacked.string()},
                                t::inherited_environment());
  ASSERT_EQ(r.exit_code, 0) << r.err;

  if (!dependency_in_repository) {
    const std::string current_program = t::read_file(root.program());
    t::WebDriverSession s(root.program().string(), {"--automation"});
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
          log = log_text();
          return log.find("self-update: install failed") != std::string::npos;
        },
        std::chrono::seconds(120)))
        << log << t::read_file(said);
    EXPECT_NE(log.find("The system's package manager would not install the update, so nothing "
                       "was changed. Its reason is in the launcher's log."),
              std::string::npos)
        << log;
    const auto reason = log.find("self-update: the package tool refused the update");
    ASSERT_NE(reason, std::string::npos) << log;
    EXPECT_NE(log.find("orvane-test-extra", reason), std::string::npos) << log;
    EXPECT_EQ(log.find("self-update: installed - relaunching"), std::string::npos) << log;
    EXPECT_EQ(t::read_file(asked), "/bin/sh\n-c\n");
    EXPECT_EQ(root.installed_version("orvane-launcher", true),
              std::string(ORVANE_CURRENT_VERSION) + " install ok installed");
    EXPECT_EQ(root.installed_version("orvane-test-extra"), "");
    EXPECT_TRUE(t::read_file(root.program()) == current_program)
        << "the installed program is not the current package's";
    // apt is left as it was: nothing it would be asked to mend.
    const auto check =
        t::run_process({"/usr/bin/apt-get", "check", "-q"}, t::inherited_environment(),
                       std::nullopt, std::chrono::minutes(2));
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(s.title(), "Orvane Launcher");
    return;
  }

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
  EXPECT_EQ(root.installed_version("orvane-launcher", true), next + " install ok installed");
  EXPECT_EQ(root.installed_version("orvane-test-extra", true), "1 install ok installed");
  EXPECT_TRUE(fs::is_regular_file(root.path() / "usr/share/orvane-test-extra/here"));
  EXPECT_TRUE(t::read_file(root.program()) == t::read_file(unpacked / "usr/games/orvane-launcher"))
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

INSTANTIATE_TEST_SUITE_P(NewDependency, InstalledLauncherUpdate, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "InTheRepository" : "CannotBeHad";
                         });
