/*
 * Installs Unity editor modules by running Unity Hub headless as a child process and watching it.
 * A request is validated, a process-wide flag admits one installation at a time, and the Hub is
 * then started in its own process group with its standard streams on /dev/null. A polling loop
 * looks for its exit, the time limit, repeated lock messages in the Hub's log and a stop request.
 * After an exit or a stop, the modules found on disk decide the result; a stuck or overlong run is
 * killed and reported as such.
 */
#include "kiv-core/unity/hub_install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "kiv-core/unity/unity_editors.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace log = orvane::platform::log;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "unity";

// Shared by all callers in the process; set and cleared only in install_unity_modules, so calling
// install_modules_with_hub directly bypasses it.
std::atomic<bool> hub_install_running{false};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_name(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ' ';
    out += i;
  }
  return out;
}

// Done when every requested module is on disk now, else the ones still missing.
HubInstallStatus judged_on_disk(const fs::path& root, const std::vector<std::string>& modules,
                                const std::string& version) {
  // The result comes from the disk and not from the Hub's exit status, so a module that was there
  // beforehand counts as installed too.
  const auto present = read_editor_modules(root, modules);
  std::vector<std::string> missing;
  for (const auto& m : modules) {
    if (std::find(present.begin(), present.end(), m) == present.end()) missing.push_back(m);
  }
  if (missing.empty()) {
    log::info(kLog, "unity: modules installed", {{"version", version}});
    return HubInstallStatus{HubInstallStatus::Kind::done, {}};
  }
  log::warn(kLog, "unity: modules still missing after the Hub ran",
            {{"version", version}, {"missing", joined(missing)}});
  return HubInstallStatus{HubInstallStatus::Kind::missing, std::move(missing)};
}

// Sleeps `time`, or less when the stop is asked meanwhile; whether it was.
bool stop_asked_within(const std::stop_token& stop, std::chrono::milliseconds time) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this condition variable and the predicate stays false, so the wait ends only
  // by timeout or by the stop token. wait_for then returns the predicate's false, which is why the
  // token itself is asked afterwards.
  return cv.wait_for(lock, stop, time, [] { return false; }) || stop.stop_requested();
}

}  // namespace

json::Value to_json(const HubInstallStatus& status) {
  json::Value out = json::Value::object();
  switch (status.kind) {
    case HubInstallStatus::Kind::done:
      out.set("status", "done");
      break;
    case HubInstallStatus::Kind::missing: {
      out.set("status", "missing");
      json::Value missing = json::Value::array();
      for (const auto& m : status.missing) missing.push(m);
      out.set("missing", std::move(missing));
      break;
    }
    case HubInstallStatus::Kind::hub_open:
      out.set("status", "hubOpen");
      break;
    case HubInstallStatus::Kind::busy:
      out.set("status", "busy");
      break;
    case HubInstallStatus::Kind::stuck:
      out.set("status", "stuck");
      break;
    case HubInstallStatus::Kind::timed_out:
      out.set("status", "timedOut");
      break;
  }
  return out;
}

bool is_valid_hub_request(std::string_view version, const std::vector<std::string>& modules) {
  std::string undotted;
  for (char c : version) {
    if (c != '.') undotted += c;
  }
  // is_name comes first because it rejects an empty text, so front() is not called on an empty
  // version. A version such as `6000.5.9f1` is checked as `600059f1`, and one made only of dots is
  // rejected as empty.
  if (!is_name(undotted) || version.front() == '-' || modules.empty()) return false;
  for (const auto& m : modules) {
    if (!is_name(m)) return false;
  }
  return true;
}

std::expected<HubInstallStatus, std::string> install_unity_modules(
    const std::string& version, const std::vector<std::string>& modules,
    const HubInstallSettings& settings) {
  if (!is_valid_hub_request(version, modules))
    return std::unexpected(std::string(kInvalidHubRequest));
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // only one sees false and goes on.
  if (hub_install_running.exchange(true)) return HubInstallStatus{HubInstallStatus::Kind::busy, {}};
  // Declared after the busy return on purpose: a rejected caller must not clear the flag that
  // belongs to the running installation. The destructor clears it on every later way out, errors
  // included.
  struct Clear {
    ~Clear() { hub_install_running.store(false); }
  } clear;
  return install_modules_with_hub(version, modules, settings);
}

std::vector<std::string> read_new_log_lines(const fs::path& log, std::uint64_t& offset) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size < offset) offset = 0;
  // With offset 0 and a log of 3 MiB, reading starts at 2 MiB, so the first line returned may lack
  // its beginning. The subtraction cannot wrap, because the line above has ensured that offset is
  // at most size.
  if (size - offset > kMaxLogReadBytes) offset = size - kMaxLogReadBytes;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(static_cast<std::size_t>(size - offset), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  // Advances by the bytes actually read, and before the conversion to UTF-8, since replacing
  // invalid bytes can change the length.
  offset += bytes.size();
  const std::string text = orvane::platform::text::to_utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A closing newline adds no empty line at the end: `a\r\nb\n` gives `a` and `b`.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::expected<HubInstallStatus, std::string> install_modules_with_hub(
    const std::string& version, const std::vector<std::string>& modules,
    const HubInstallSettings& settings) {
  const auto hub = unity_hub_status(settings.hub);
  if (!hub.installed) return std::unexpected("Unity Hub wasn't found. Install it, then try again.");
  const auto editor = find_editor_by_version(settings.editors(), version);
  if (!editor) return std::unexpected(fmt::format("Unity {} isn't installed.", version));
  const auto root = editor_root(*editor);
  if (!root) return std::unexpected(fmt::format("Couldn't find the folder of Unity {}.", version));

  // The check is skipped when no counting function was set.
  if (settings.processes_in_dir) {
    const std::size_t open = settings.processes_in_dir(unity_hub_folder(settings.hub));
    if (open > 0) {
      log::info(kLog, "unity: Hub already running; not starting a second one",
                {{"processes", static_cast<unsigned long long>(open)}});
      return HubInstallStatus{HubInstallStatus::Kind::hub_open, {}};
    }
  }

  std::optional<fs::path> log_file;
  std::uint64_t offset = 0;
  if (auto config = unity_hub_config_dir()) {
    log_file = *config / "logs" / "info-log.json";
    std::error_code ec;
    const auto size = fs::file_size(*log_file, ec);
    // Taken before the Hub starts, so that lines from earlier runs are not read. If the size
    // cannot be had, for instance because the log does not exist yet, reading starts at 0.
    offset = ec ? 0 : size;
  }

  std::vector<std::string> argv{settings.hub.string(), "--",    "--headless", "install-modules",
                                "--version",           version, "-m"};
  argv.insert(argv.end(), modules.begin(), modules.end());
  argv.push_back("--childModules");
  // Close-on-exec applies to this descriptor but not to the copies dup2 makes of it, so the Hub
  // keeps only its three standard streams. It has to stay open until spawn has run the child
  // steps.
  const orvane::platform::fs::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null)
    return std::unexpected(fmt::format("Couldn't start Unity Hub: {}", std::strerror(errno)));
  orvane::platform::process::Command command(std::move(argv));
  const int fd = null.get();
  // Its own process group, so that stopping it ends the helpers it started as well.
  command.add_child_step([] { return ::setpgid(0, 0) == 0 ? 0 : errno; });
  command.add_child_step([fd] {
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(fd, target) < 0) return errno;
    }
    return 0;
  });
  // Last look at the stop before anything is started; from here on a stop has to end a running
  // process group.
  if (settings.stop.stop_requested()) return judged_on_disk(*root, modules, version);
  log::info(kLog, "unity: installing modules through the Hub",
            {{"version", version}, {"modules", joined(modules)}});
  auto pid = orvane::platform::process::spawn(command);
  if (!pid) return std::unexpected(fmt::format("Couldn't start Unity Hub: {}", pid.error()));

  // The closing comma keeps a pid from matching a longer one: `"pid":123,` is not found in
  // `"pid":1234,`.
  const std::string needle = fmt::format("\"pid\":{},", *pid);
  const auto start = Clock::now();
  // Plain time points with flags: an optional one trips a false warning of g++ 12.
  Clock::time_point first_sighting{}, last_sighting{};
  bool seen_first = false, seen_last = false;
  HubInstallStatus::Kind outcome = HubInstallStatus::Kind::timed_out;
  while (true) {
    int status = 0;
    // WNOHANG returns 0 at once while the Hub runs. Polling comes before the limit check, so a Hub
    // that has already exited is judged on disk even if the limit has just passed. A failed poll
    // is only logged, and the limit still ends the loop.
    const pid_t waited = ::waitpid(*pid, &status, WNOHANG);
    if (waited < 0 && errno != EINTR) {
      log::warn(kLog, "unity: couldn't poll the Hub", {{"error", std::strerror(errno)}});
    } else if (waited == *pid) {
      log::info(kLog, "unity: Hub exited", {{"status", status}});
      return judged_on_disk(*root, modules, version);
    }
    if (Clock::now() - start > settings.limit) {
      outcome = HubInstallStatus::Kind::timed_out;
      break;
    }
    if (log_file) {
      bool sighting = false;
      for (const auto& line : read_new_log_lines(*log_file, offset)) {
        if (line.find(needle) != std::string::npos &&
            line.find("install lock held") != std::string::npos)
          sighting = true;
      }
      const auto now = Clock::now();
      if (sighting) {
        last_sighting = now;
        seen_last = true;
        if (!seen_first) first_sighting = now;
        seen_first = true;
      } else if (seen_last && now - last_sighting > settings.lock_lapse) {
        seen_first = false;
      }
      // Measured from the first sighting of the streak, so with the default the lock has to be
      // reported on and off for more than 120 s.
      if (seen_first && now - first_sighting > settings.stuck_after) {
        outcome = HubInstallStatus::Kind::stuck;
        break;
      }
    }
    // This wait also sets the pace of the loop; a stop request cuts it short instead of waiting
    // out the poll interval.
    if (stop_asked_within(settings.stop, settings.poll)) {
      // The launcher quits: the Hub's process group goes with it rather than run on orphaned.
      log::warn(kLog, "unity: stopping the Hub", {{"stopped", "Quit"}, {"version", version}});
      orvane::platform::process::kill_group_and_reap(*pid);
      return judged_on_disk(*root, modules, version);
    }
  }
  log::warn(kLog, "unity: stopping the Hub",
            {{"stopped", outcome == HubInstallStatus::Kind::stuck ? "Stuck" : "TimedOut"},
             {"version", version}});
  // The Hub's whole group goes, so that no helper it started outlives it.
  orvane::platform::process::kill_group_and_reap(*pid);
  // Unlike an exit or a stop, these two outcomes are returned without looking at the disk, so
  // `missing` stays empty.
  return HubInstallStatus{outcome, {}};
}

}  // namespace kiv
