#include "platform/runtime/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace orvane::platform::runtime {

namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A whole decimal number and nothing else.
std::optional<unsigned long long> number(std::string_view text) {
  unsigned long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// One cgroup's cpu.max: "max PERIOD" (no limit) or "QUOTA PERIOD", in microseconds.
std::optional<unsigned> quota_cpus(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = number(text.substr(0, space));  // none for "max"
  const auto period = number(text.substr(space + 1));
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  return static_cast<unsigned>(std::max<unsigned long long>(1, (*quota + *period - 1) / *period));
}

// The threads the calling thread's affinity mask allows; 0 when it cannot be read.
unsigned affinity_cpus() {
  // Masks wider than cpu_set_t's 1024 CPUs are asked for again with room for them.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 4) {
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return 0;
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0)
      return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_limit(const std::filesystem::path& root,
                                         std::string_view proc_cgroup) {
  // The cgroup v2 line is "0::/PATH".
  std::string_view path;
  bool found = false;
  while (!proc_cgroup.empty()) {
    const auto end = proc_cgroup.find('\n');
    const std::string_view line = proc_cgroup.substr(0, end);
    if (line.starts_with("0::")) {
      path = line.substr(3);
      found = true;
      break;
    }
    if (end == std::string_view::npos) break;
    proc_cgroup.remove_prefix(end + 1);
  }
  if (!found) return std::nullopt;
  std::optional<unsigned> limit;
  std::filesystem::path rel = std::filesystem::path(path).relative_path().lexically_normal();
  if (rel == ".") rel.clear();
  // From the process's own cgroup up to the mount's root: any of them may cap the CPUs.
  while (true) {
    if (const auto cpus = quota_cpus(read_text(root / rel / "cpu.max")))
      limit = limit ? std::min(*limit, *cpus) : *cpus;
    if (rel.empty()) break;
    rel = rel.parent_path();
  }
  return limit;
}

unsigned usable_cpus() {
  // The quota is read once: it is set from outside, before the process starts, and reading it
  // costs a few file opens.
  static const std::optional<unsigned> quota =
      cgroup_cpu_limit("/sys/fs/cgroup", read_text("/proc/self/cgroup"));
  unsigned n = affinity_cpus();
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n != 0 && quota) n = std::min(n, *quota);
  return n;
}

}  // namespace orvane::platform::runtime
