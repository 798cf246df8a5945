#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/usable_cpus.hpp"
#include "support/temp_dir.hpp"

namespace orvane::platform::runtime {
namespace {

using orvane::testing::TempDir;
using orvane::testing::write_file;

// cpu.max files of a cgroup2 tree in a folder ("" is the mount's root), the process's line in
// /proc/self/cgroup, and the CPUs that come out.
TEST(CgroupCpuLimit, TheQuotaOfTheCgroupAndOfThoseAboveIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cpu_max;
    std::string proc_cgroup;
    std::optional<unsigned> limit;
  };
  const Case cases[] = {
      {"no limit", {{"user.slice", "max 100000\n"}}, "0::/user.slice\n", std::nullopt},
      {"half a CPU is one", {{"a", "50000 100000\n"}}, "0::/a\n", 1u},
      {"whole CPUs", {{"a", "200000 100000\n"}}, "0::/a\n", 2u},
      {"rounded up", {{"a", "250000 100000\n"}}, "0::/a\n", 3u},
      {"another period", {{"a", "30000 10000\n"}}, "0::/a\n", 3u},
      {"the parent caps the child",
       {{"a", "100000 100000\n"}, {"a/b", "400000 100000\n"}},
       "0::/a/b\n",
       1u},
      {"the child caps the parent",
       {{"a", "800000 100000\n"}, {"a/b", "200000 100000\n"}},
       "0::/a/b\n",
       2u},
      // In a container with a cgroup namespace of its own the process sits at the root.
      {"namespace root", {{"", "300000 100000\n"}}, "0::/\n", 3u},
      {"cgroup v1 lines ignored", {{"a", "200000 100000\n"}}, "12:cpu,cpuacct:/a\n0::/a\n", 2u},
      {"no cgroup v2", {{"a", "200000 100000\n"}}, "12:cpu,cpuacct:/a\n", std::nullopt},
      {"no file", {}, "0::/a/b\n", std::nullopt},
      {"unreadable", {{"a", "lots 100000\n"}}, "0::/a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [cgroup, text] : c.cpu_max) {
      std::filesystem::create_directories(root.path() / cgroup);
      write_file(root.path() / cgroup / "cpu.max", text);
    }
    EXPECT_EQ(cgroup_cpu_limit(root.path(), c.proc_cgroup), c.limit);
  }
}

// A thread pinned to one CPU is told one, whatever the machine has.
TEST(UsableCpus, FollowsTheThreadsAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  const unsigned all = usable_cpus();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, static_cast<unsigned>(CPU_COUNT(&mine)));
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  unsigned pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    pinned = usable_cpus();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace orvane::platform::runtime
