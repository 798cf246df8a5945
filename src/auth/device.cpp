/*
 * Describes this machine for the API as a label, an os name and a set of hashed hardware
 * identifiers. The label is the first usable one from several sources. Identifiers are normalised,
 * then hashed, and the outcome is kept in one mutex-guarded cache for the whole process.
 * build_device_input joins the parts and waits a few seconds at most for the identifiers. The
 * collector here starts from empty raw values, so the hardware part comes out as null.
 */
#include "auth/device.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <cwctype>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/hash/blake3.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::auth {

namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::auth";

// Filters every label source. Text that is missing, blank or not valid UTF-8 gives nothing, which
// makes device_label go on to the next source.
std::optional<std::string> label_from(std::optional<std::string> value) {
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  const std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A small system file's text (a host name, a machine id).
std::optional<std::string> file_text(const char* path) {
  // Reads are limited to 64 KiB (64 << 10 = 65536 bytes).
  auto text = platform::fs::read_bounded(path, std::uint64_t{64} << 10);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The output of `hostname`, found through the search path.
std::optional<std::string> hostname_program() {
  int fds[2];
  // Close-on-exec shuts both pipe ends in the child when hostname starts. The copy that dup2 puts
  // on standard output does not inherit the flag, so the program can still write to the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execlp("hostname", "hostname", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end has to be closed before this loop, or read would never report end of
  // file. Reading comes before waitpid so that a child with a full pipe cannot block for ever.
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 is the status the child exits with when exec fails. Other statuses keep whatever was
  // printed; empty output is later turned down by label_from.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && out.empty()) return std::nullopt;
  return out;
}

// True for an empty string, so normalize_hardware_value tests for that separately.
bool every_char_is(std::string_view s, char c) {
  for (char x : s) {
    if (x != c) return false;
  }
  return true;
}

// Compared with the trimmed, upper-cased value, punctuation included. An entry with lower-case
// letters would never match.
constexpr std::string_view kPlaceholders[] = {
    "TO BE FILLED BY O.E.M.", "TO BE FILLED BY OEM", "DEFAULT STRING", "DEFAULT", "NONE", "NULL", "N/A", "NA",
    "NOT APPLICABLE", "NOT AVAILABLE", "NOT SPECIFIED", "NOT SETTABLE", "NOT DEFINED", "UNKNOWN", "INVALID", "OEM",
    "O.E.M.", "SYSTEM SERIAL NUMBER", "SYSTEM PRODUCT NAME", "BASE BOARD SERIAL NUMBER", "BASEBOARD SERIAL NUMBER",
    "SERIAL NUMBER", "SERIALNUMBER", "CHASSIS SERIAL NUMBER", "123456789", "1234567890", "0123456789",
    "03000200-0400-0500-0006-000700080009",
};

// Upper case through the C library's Unicode tables, for any character it knows.
std::string upper(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = text::valid_sequence_length(s.substr(i));
    // Zero means the bytes here are not a valid sequence. One byte is copied unchanged and the
    // scan moves on, so bad input neither stops the loop nor gets lost.
    if (n == 0) {
      out += s[i++];
      continue;
    }
    std::size_t len = 0;
    char32_t cp = text::decode_first(s.substr(i), len);
    if (cp < 0x80) {
      if (cp >= 'a' && cp <= 'z') cp = cp - 'a' + 'A';
    } else {
      cp = static_cast<char32_t>(std::towupper(static_cast<wint_t>(cp)));
    }
    text::append_utf8(out, cp);
    i += n;
  }
  return out;
}

// A separate filled flag is needed because an empty value is a valid result: it means the
// identifiers were collected and there were none. All fields are guarded by the mutex.
struct Cache {
  std::mutex mutex;
  std::condition_variable filled_cv;
  bool filled = false;
  bool filling = false;
  std::optional<HardwareIds> value;
};

Cache& cache() {
  static Cache c;
  return c;
}

// The first caller collects and the others wait for its result, so the work is not done twice at
// once.
std::optional<HardwareIds> load_hardware_ids_blocking() {
  Cache& c = cache();
  {
    std::unique_lock lock(c.mutex);
    if (c.filled) return c.value;
    if (c.filling) {
      c.filled_cv.wait(lock, [&] { return c.filled; });
      return c.value;
    }
    // Set before the lock is released, which is what sends later callers to the wait above.
    // Collecting happens unlocked, so hardware_ids_cached can answer meanwhile.
    c.filling = true;
  }
  const auto start = std::chrono::steady_clock::now();
  std::optional<HardwareIds> ids = collect_hardware_ids();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::info(kLog, "read hardware ids",
            {{"components", ids ? count_hardware_ids(*ids) : 0}, {"elapsed_ms", static_cast<long long>(elapsed)}});
  std::lock_guard lock(c.mutex);
  c.value = ids;
  c.filled = true;
  c.filling = false;
  c.filled_cv.notify_all();
  return ids;
}

}  // namespace

json::Value HardwareIds::to_json() const {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  json::Value v = json::Value::object();
  v.set("machine_guid", opt(machine_guid));
  v.set("smbios_uuid", opt(smbios_uuid));
  v.set("baseboard_serial", opt(baseboard_serial));
  v.set("disk_serial", opt(disk_serial));
  v.set("cpu_id", opt(cpu_id));
  return v;
}

std::string device_label() {
  if (auto l = label_from(env_text("COMPUTERNAME"))) return *l;
  if (auto l = label_from(env_text("HOSTNAME"))) return *l;
  if (auto l = label_from(file_text("/etc/hostname"))) return *l;
  if (auto l = label_from(hostname_program())) return *l;
  return "unknown";
}

std::optional<std::string> normalize_hardware_value(std::string_view raw) {
  const std::string value = upper(text::trim(raw));
  std::string compare;
  // Separators are dropped only for the all-zero and all-F tests; the returned value keeps them.
  // "0000-0000" is rejected as all zeros, while " {ab-12} " comes back as "{AB-12}".
  for (char c : value) {
    if (c != ' ' && c != '-' && c != '.' && c != ':' && c != '_' && c != '{' && c != '}') compare += c;
  }
  if (compare.empty() || every_char_is(compare, '0') || every_char_is(compare, 'F')) return std::nullopt;
  for (auto p : kPlaceholders) {
    if (value == p) return std::nullopt;
  }
  return value;
}

std::optional<std::string> hash_hardware_id(std::string_view part, std::string_view raw) {
  auto value = normalize_hardware_value(raw);
  if (!value) return std::nullopt;
  // The part name is hashed too, so the same serial in two parts gives two different digests. For
  // part "cpu_id" and raw " ab12 " the text ends in ":cpu_id:AB12". Any change to this format
  // changes every identifier.
  const std::string input = fmt::format("pellix-hwid-v1:{}:{}", part, *value);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return platform::hash::to_hex(std::span<const std::uint8_t>(digest, sizeof digest));
}

HardwareIds hash_hardware_ids(const RawHardwareIds& raw) {
  auto one = [](std::string_view part, const std::optional<std::string>& v) -> std::optional<std::string> {
    return v ? hash_hardware_id(part, *v) : std::nullopt;
  };
  // Positional: the order must follow the field declaration in HardwareIds.
  return {one("machine_guid", raw.machine_guid), one("smbios_uuid", raw.smbios_uuid),
          one("baseboard_serial", raw.baseboard_serial), one("disk_serial", raw.disk_serial),
          one("cpu_id", raw.cpu_id)};
}

int count_hardware_ids(const HardwareIds& ids) {
  return (ids.machine_guid ? 1 : 0) + (ids.smbios_uuid ? 1 : 0) + (ids.baseboard_serial ? 1 : 0) +
         (ids.disk_serial ? 1 : 0) + (ids.cpu_id ? 1 : 0);
}

std::optional<HardwareIds> collect_hardware_ids() {
  const HardwareIds ids = hash_hardware_ids(RawHardwareIds{});
  if (count_hardware_ids(ids) == 0) return std::nullopt;
  return ids;
}

bool hardware_ids_cached() {
  std::lock_guard lock(cache().mutex);
  return cache().filled;
}

std::optional<HardwareIds> read_hardware_ids(AppHandle& app) {
  {
    std::lock_guard lock(cache().mutex);
    if (cache().filled) return cache().value;
  }
  // The task shares ownership of the promise because it may outlive this call. After a timeout it
  // still runs to its end and fills the cache, so a later call can get the identifiers at once.
  auto done = std::make_shared<std::promise<std::optional<HardwareIds>>>();
  auto result = done->get_future();
  app.runtime().spawn_blocking([done] {
    try {
      done->set_value(load_hardware_ids_blocking());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    log::info(kLog, "reading hardware ids is taking too long; sending none this time");
    return std::nullopt;
  }
  // get() rethrows what the task stored with set_exception. Failures are logged and become "no
  // identifiers", so they do not stop the caller from building the device input.
  try {
    return result.get();
  } catch (const std::exception& e) {
    log::warn(kLog, "reading hardware ids failed; sending none", {{"error", e.what()}});
  } catch (...) {
    log::warn(kLog, "reading hardware ids failed; sending none", {{"error", "unknown failure"}});
  }
  return std::nullopt;
}

json::Value build_device_input(AppHandle& app) {
  json::Value v = json::Value::object();
  v.set("label", device_label());
  v.set("os", "linux");
  auto ids = read_hardware_ids(app);
  v.set("hardware", ids ? ids->to_json() : json::Value(nullptr));
  return v;
}

}  // namespace orvane::auth
