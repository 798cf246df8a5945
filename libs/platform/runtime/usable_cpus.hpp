#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::platform::runtime {

// How many CPUs the calling thread may run on: those of its affinity mask, fewer when the
// cgroup's CPU quota (cpu.max of its cgroup or of one above it) allows fewer; 0 when neither the
// mask nor the machine's count can be read. Pools sized from it do not crowd more threads onto
// a narrow mask (`taskset -c 2`, a container's CPU limit) than it can run.
unsigned usable_cpus();

// The cgroup v2 CPU quota as whole CPUs, rounded up: the smallest "QUOTA PERIOD" of cpu.max in
// the cgroup that `proc_cgroup` (the text of /proc/self/cgroup) names and in those above it, up
// to `root` (where the cgroup2 file system is mounted). None when no cgroup there sets one.
std::optional<unsigned> cgroup_cpu_limit(const std::filesystem::path& root,
                                         std::string_view proc_cgroup);

}  // namespace orvane::platform::runtime
