// The sandbox program as `make sandbox` runs it, on a private session bus: the launcher's output
// goes to its file and the sandbox's own lines come once it has started, a launcher that fails
// is told with the end of its output, and --keyring puts a keyring on the bus for the launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = orvane::testing;
using namespace std::chrono_literals;
using orvane::testing::eventually;

// The sandbox builds its games before it prints anything: generous, for a busy machine.
constexpr auto kLimit = std::chrono::milliseconds(180s);

class SandboxProgram : public ::testing::Test {
 protected:
  // A stand-in for the launcher: a script with the text `body`.
  fs::path launcher(const std::string& body) {
    const fs::path script = work.path() / "launcher";
    t::write_file(script, "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
    return script;
  }
  std::vector<std::string> sandbox(std::vector<std::string> more) {
    std::vector<std::string> argv{ORVANE_SANDBOX_PATH, "--dir", dir().string(), "--latency-ms",
                                  "0"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  fs::path dir() const { return work.path() / "sandbox"; }

  t::TempDir work;
};

// Where each line that starts with `start` is in the text, by line; -1 when none is.
int line_of(const std::string& text, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    const std::size_t end = text.find('\n', at);
    if (text.compare(at, start.size(), start) == 0) return n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return -1;
}

}  // namespace

TEST_F(SandboxProgram, TheLaunchersOutputGoesToItsFileAndTheSandboxsLinesComeAfterItStarted) {
  const fs::path fake = launcher(
      "echo 'a record of the launcher log'\necho 'a warning of the launcher' >&2\nexit 0\n");
  const auto r = t::run_process(sandbox({"--launch", fake.string()}), t::inherited_environment(),
                                std::nullopt, kLimit);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("a record of the launcher log"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("a warning of the launcher"), std::string::npos) << r.err;
  EXPECT_EQ(t::read_file(dir() / "launcher.log"),
            "a record of the launcher log\na warning of the launcher\n");

  // The addresses first, as the roads read them; then the launcher; then the rest, last.
  EXPECT_EQ(line_of(r.out, "store "), 0) << r.out;
  const int started = line_of(r.out, "started the launcher (pid ");
  ASSERT_GT(started, 0) << r.out;
  EXPECT_EQ(
      line_of(r.out, "the launcher's output and log go to " + (dir() / "launcher.log").string()),
      started + 1)
      << r.out;
  EXPECT_EQ(line_of(r.out, "catalogue in "), started + 2) << r.out;
  EXPECT_GT(line_of(r.out, "publish "), started) << r.out;
  EXPECT_GT(line_of(r.out, "package registry "), started) << r.out;
  // The launcher runs already: no command to start a second one.
  EXPECT_EQ(line_of(r.out, "start a launcher against it"), -1) << r.out;
  EXPECT_EQ(r.out.find("dbus-run-session"), std::string::npos) << r.out;
}

TEST_F(SandboxProgram, AsMakeRunsItOnADisplayTheTerminalShowsOnlyTheSandboxsOwnLines) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const fs::path fake = launcher("exit 0\n");
  std::vector<std::string> argv{ORVANE_BUS_SESSION_PATH, "--quiet-bus"};
  const auto rest = sandbox({"--keyring", "--launch", fake.string()});
  argv.insert(argv.end(), rest.begin(), rest.end());
  const auto r = t::run_process(argv, t::inherited_environment(), std::nullopt, kLimit);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Neither the bus daemon's messages nor a toolkit's warning about the accessibility bus.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(line_of(r.out, "store "), 0) << r.out;
}

TEST_F(SandboxProgram, WithoutALauncherItEndsWithTheCommandThatStartsOne) {
  const std::string start = "start a launcher against it (a home and a session bus of its own):\n  env HOME=";
  const auto r = t::run_process_until(
      sandbox({}), t::inherited_environment(),
      [&](const std::string& out) { return out.find(start) != std::string::npos && out.ends_with("\n"); },
      kLimit);
  ASSERT_NE(r.out.find(start), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(" dbus-run-session -- '"), std::string::npos) << r.out;
}

TEST_F(SandboxProgram, HelpIsAnsweredWithTheUsage) {
  for (const std::string flag : {"--help", "-h"}) {
    const auto r = t::run_process({ORVANE_SANDBOX_PATH, flag}, t::inherited_environment(),
                                  std::nullopt, kLimit);
    EXPECT_EQ(r.exit_code, 0) << flag << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: orvane-sandbox [--dir DIR]")) << flag << r.out;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_FALSE(fs::exists(dir())) << flag;
  }
}

TEST_F(SandboxProgram, ALauncherThatFailsIsToldWithTheEndOfItsOutput) {
  const fs::path fake = launcher("echo 'cannot open display :42' >&2\nexit 3\n");
  const auto r = t::run_process(sandbox({"--launch", fake.string()}), t::inherited_environment(),
                                std::nullopt, kLimit);
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("the launcher ended with code 3; the end of its output:\n"
                       "cannot open display :42\n"),
            std::string::npos)
      << r.err;
}

TEST_F(SandboxProgram, TheKeyringKeepsASecretWithoutAPromptUntilTheSandboxEnds) {
  ASSERT_TRUE(t::on_private_bus());
  ASSERT_FALSE(t::bus_name_has_owner("org.freedesktop.secrets"));
  t::BackgroundProcess sandbox_process(sandbox({"--keyring"}));
  ASSERT_TRUE(sandbox_process.first_line(kLimit).has_value());
  ASSERT_TRUE(eventually([] { return t::bus_name_has_owner("org.freedesktop.secrets"); }));
  ASSERT_TRUE(t::SecretService::store("com.orvane.launcher", "sandbox-test", "kept"));
  EXPECT_EQ(t::SecretService::lookup("com.orvane.launcher", "sandbox-test"), "kept");
  EXPECT_TRUE(fs::exists(dir() / "home/.local/share/keyrings"));
  EXPECT_EQ(sandbox_process.stop(), 0);
  EXPECT_TRUE(eventually([] { return !t::bus_name_has_owner("org.freedesktop.secrets"); }));
}

TEST_F(SandboxProgram, AKeyringAlreadyOnTheBusIsLeftToServe) {
  ASSERT_TRUE(t::on_private_bus());
  t::SecretService keyring(work.path() / "own-home");
  ASSERT_TRUE(keyring.ready());
  const std::string said = "a keyring is on the session bus already; the launcher uses that one\n";
  const auto r = t::run_process_until(
      sandbox({"--keyring"}), t::inherited_environment(),
      [&](const std::string& out) { return out.find(said) != std::string::npos; }, kLimit);
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir() / "keyring.log"));
  EXPECT_TRUE(t::bus_name_has_owner("org.freedesktop.secrets"));
}
