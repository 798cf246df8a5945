/*
 * Runs a real keyring daemon on the session bus for a test and reaches it through command-line
 * tools. Those tools get a copy of the test's environment, which is how they find the same bus.
 * The constructor polls until the daemon owns its name, so a caller checks ready() before storing
 * or looking up.
 */
#include "support/secret_service.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "support/process.hpp"

extern char** environ;

namespace orvane::testing {

std::map<std::string, std::string> inherited_environment(
    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Splits at the first equals sign, so A=b=c gives A the value b=c; an entry without one is
    // left out.
    if (eq != std::string_view::npos)
      env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

bool on_private_bus() {
  const char* marker = std::getenv("ORVANE_PRIVATE_BUS");
  return marker != nullptr && std::string_view(marker) == "1" &&
         std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

bool bus_name_has_owner(std::string_view name) {
  const auto r = run_process(
      {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + std::string(name)},
      inherited_environment());
  // Needs both a clean exit and a true reply; a failed call to the bus therefore counts as no
  // owner.
  return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
}

namespace {

bool secrets_on_bus() {
  return bus_name_has_owner("org.freedesktop.secrets");
}

}  // namespace

SecretService::SecretService(const std::filesystem::path& home) {
  // libsecret keeps the service it first found for the whole process; a daemon of an earlier
  // test in this process is gone.
  secret_service_disconnect();
  // The daemon's sockets go to a runtime folder of the test's, never to the user's.
  const std::filesystem::path runtime = home / ".keyring-runtime";
  // Created before the daemon starts, with access for its owner only.
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // An empty line is the empty password of a new login keyring, which it then unlocks.
  daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{
          "/usr/bin/env", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
          "XDG_DATA_HOME=" + (home / ".local/share").string(), "/usr/bin/gnome-keyring-daemon",
          "--foreground", "--unlock", "--components=secrets"},
      "\n");
  // Up to 200 tries with 25 ms pauses, so at least 5 s before ready_ is left false.
  for (int i = 0; i < 200 && !ready_; ++i) {
    ready_ = secrets_on_bus();
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

int SecretService::pid() const {
  return daemon_ ? daemon_->pid() : -1;
}

SecretService::~SecretService() {
  // The daemon goes first, then libsecret drops its cached service, so later code in this process
  // does not keep a proxy to the ended daemon.
  daemon_.reset();
  secret_service_disconnect();
}

std::optional<std::string> SecretService::lookup(std::string_view service,
                                                 std::string_view account) {
  const auto r = run_process({"/usr/bin/secret-tool", "lookup", "service", std::string(service),
                              "account", std::string(account)},
                             inherited_environment());
  // A failed tool run and a missing item both come back as none.
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

bool SecretService::store(std::string_view service, std::string_view account,
                          std::string_view secret) {
  // The secret travels in the environment and then through a pipe, so it is not in any command's
  // arguments. The word sh fills $0, which makes the service $1 and the account $2. printf %s adds
  // no newline that would become part of the stored secret.
  const auto r = run_process(
      {"/bin/sh", "-c",
       "printf %s \"$SECRET\" | /usr/bin/secret-tool store --label=\"$LABEL\" service \"$1\" "
       "account \"$2\" xdg:schema com.orvane.launcher.Secret",
       "sh", std::string(service), std::string(account)},
      inherited_environment({{"SECRET", std::string(secret)}, {"LABEL", "stored by a test"}}));
  return r.exit_code == 0;
}

}  // namespace orvane::testing
