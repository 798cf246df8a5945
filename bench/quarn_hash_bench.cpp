// Verifying files already on disk (check_file: every chunk's digest and the file's), next to
// `b3sum --no-mmap` on the same files in the same run, in turn: on one processor, and on every
// processor the bench may use (run it under `taskset -c 2,3` for two). It reports throughput,
// how many CPUs each side kept busy (CPU seconds over wall seconds), and the ratio per core to
// b3sum (above 1 is faster); it never fails a build. check_file hashes every byte twice (its
// chunk's digest and the file's) and reads it once, where b3sum hashes and reads it once each,
// so its floor is a little above half b3sum's rate per core: the target is 0.55x per core on
// one CPU and on all of them.
// QUARN_BENCH_RUNS sets the number of interleaved runs (default 5).
//
// QUARN_BENCH_MIB sets the size of the generated tree (default 768), QUARN_BENCH_DIR where it
// is made (default the temporary folder). The files are read once before timing, so both sides
// hash from the page cache.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/hash/blake3.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"
#include "quarn-core/verify/file_check.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kChunkSize = 1 << 20;

struct Tree {
  fs::path root;
  std::vector<quarn::FileCheckInput> files;
  std::uint64_t bytes = 0;
  ~Tree() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

void fill(std::vector<std::uint8_t>& buf, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  auto* words = reinterpret_cast<std::uint64_t*>(buf.data());
  for (std::size_t i = 0; i < buf.size() / 8; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    words[i] = x;
  }
}

// A mix like a game's: one very large file, a few large ones, many medium and small ones.
void make_tree(Tree& t, std::uint64_t total_mib) {
  const std::uint64_t MiB = 1 << 20;
  struct Kind {
    std::uint64_t size;
    std::uint64_t share_mib;
  } kinds[] = {{total_mib * MiB * 3 / 8, total_mib * 3 / 8},
               {256 * MiB + 12345, total_mib * 3 / 8},
               {8 * MiB + 777, total_mib * 3 / 16},
               {256 * 1024 + 5, total_mib / 16}};
  std::vector<std::uint8_t> buf;
  std::uint64_t seed = 1;
  for (const auto& k : kinds) {
    const std::uint64_t count = std::max<std::uint64_t>(1, k.share_mib * MiB / k.size);
    for (std::uint64_t i = 0; i < count; ++i) {
      const fs::path path = t.root / fmt::format("dir{}/file{}-{}.bin", seed % 7, k.size, i);
      fs::create_directories(path.parent_path());
      buf.resize(k.size + 8);
      fill(buf, seed++);
      buf.resize(k.size);
      quarn::FileCheckInput in;
      in.relative_path = path.lexically_relative(t.root).string();
      in.full_path = path;
      in.size = k.size;
      in.chunk_size = kChunkSize;
      in.root_hash = quarn::Multihash(quarn::blake3_parallel(buf));
      for (std::uint64_t off = 0; off < k.size; off += kChunkSize) {
        in.chunks.push_back(quarn::Multihash::of(
            std::span(buf).subspan(off, std::min<std::uint64_t>(kChunkSize, k.size - off))));
      }
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(buf.data()),
                 static_cast<std::streamsize>(buf.size()));
      t.bytes += k.size;
      t.files.push_back(std::move(in));
    }
  }
}

struct Figures {
  std::vector<double> ours, theirs;            // wall seconds
  std::vector<double> ours_busy, theirs_busy;  // CPUs kept busy
};

// One side's run: its wall seconds and the CPUs it kept busy on average (the CPU time of this
// process, or of the children it waited for, over the wall time). Wall -1 when it failed.
struct Timed {
  double wall = -1;
  double busy = 0;
};

double cpu_seconds(int who) {
  struct rusage ru {};
  ::getrusage(who, &ru);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

pid_t spawn_b3sum(const std::vector<const quarn::FileCheckInput*>& files) {
  std::vector<std::string> args{"/usr/bin/b3sum", "--no-mmap", "--no-names"};
  for (const auto* f : files) args.push_back(f->full_path.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// `b3sum --no-mmap` (which hashes on one thread) as `processes` processes at once, the files
// dealt out by size so that each gets about the same number of bytes.
bool run_b3sum(const Tree& t, unsigned processes) {
  std::vector<const quarn::FileCheckInput*> order;
  for (const auto& f : t.files) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size > b->size; });
  std::vector<std::vector<const quarn::FileCheckInput*>> shares(processes);
  std::vector<std::uint64_t> load(processes, 0);
  for (const auto* f : order) {
    const auto i =
        static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    shares[i].push_back(f);
    load[i] += f->size;
  }
  std::vector<pid_t> pids;
  for (const auto& share : shares) {
    if (!share.empty()) pids.push_back(spawn_b3sum(share));
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0) {
      ok = false;
      continue;
    }
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

// Every thread of this process on the given processors (children spawned later inherit it).
void pin_all(const cpu_set_t& set) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set,
                        &set);
  }
}

bool check_files(const Tree& t, unsigned workers) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (std::size_t i = next++; i < t.files.size(); i = next++) {
      auto v = quarn::check_file(t.files[i], {});
      if (!v || v->kind != quarn::FileCheck::Kind::up_to_date) ok = false;
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  pool.clear();
  return ok;
}

}  // namespace

int main() {
  const char* mib_env = std::getenv("QUARN_BENCH_MIB");
  const std::uint64_t mib = mib_env != nullptr ? std::strtoull(mib_env, nullptr, 10) : 768;
  const char* runs_env = std::getenv("QUARN_BENCH_RUNS");
  const int runs = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 5;
  const char* dir_env = std::getenv("QUARN_BENCH_DIR");
  Tree t;
  t.root = fs::path(dir_env != nullptr ? dir_env : fs::temp_directory_path().string()) /
           fmt::format("quarn-hash-bench-{}", ::getpid());
  make_tree(t, mib);
  cpu_set_t all{};
  ::sched_getaffinity(0, sizeof all, &all);
  // The CPUs this bench may run on, which is what the engine sizes its threads by.
  const unsigned cores = std::max(1, CPU_COUNT(&all));
  const double gib = static_cast<double>(t.bytes) / (1 << 30);
  fmt::print(
      "quarn hash bench: {:.2f} GiB in {} files, {} cores, {} interleaved runs, all from "
      "the page cache\n",
      gib, t.files.size(), cores, runs);
  if (::access("/usr/bin/b3sum", X_OK) != 0) {
    fmt::print("b3sum is not installed\n");
    return 0;
  }
  fmt::print(
      "  reference: /usr/bin/b3sum --no-mmap --no-names FILE..., as 1 process pinned to one "
      "processor, and as {} processes at once\n",
      cores);
  cpu_set_t one{};
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  auto timed = [](int who, const std::function<bool()>& run) {
    const double cpu = cpu_seconds(who);
    const auto start = Clock::now();
    Timed took;
    if (!run()) return took;
    took.wall = std::chrono::duration<double>(Clock::now() - start).count();
    took.busy = (cpu_seconds(who) - cpu) / took.wall;
    return took;
  };
  auto add = [](Figures& f, const Timed& ours, const Timed& theirs) {
    f.ours.push_back(ours.wall);
    f.ours_busy.push_back(ours.busy);
    f.theirs.push_back(theirs.wall);
    f.theirs_busy.push_back(theirs.busy);
  };
  // Both sides read everything once first.
  run_b3sum(t, cores);
  check_files(t, cores);
  Figures single, many;
  for (int r = 0; r < runs; ++r) {
    // One processor for every thread of either side: check_file's hash pool included.
    pin_all(one);
    const Timed b1 = timed(RUSAGE_CHILDREN, [&] { return run_b3sum(t, 1); });
    add(single, timed(RUSAGE_SELF, [&] { return check_files(t, 1); }), b1);
    pin_all(all);
    const Timed bn = timed(RUSAGE_CHILDREN, [&] { return run_b3sum(t, cores); });
    add(many, timed(RUSAGE_SELF, [&] { return check_files(t, cores); }), bn);
  }
  auto report = [&](std::string_view name, const Figures& f, std::string_view how,
                    std::string_view target) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < f.ours.size(); ++i) ratios.push_back(f.theirs[i] / f.ours[i]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    // Bytes per CPU second, which a busy machine's other work leaves as it is: where the CPUs
    // kept busy are well below the CPUs given, the wall-clock ratio measures that work too.
    std::vector<double> per_cpu;
    for (std::size_t i = 0; i < f.ours.size(); ++i) {
      per_cpu.push_back(f.theirs[i] * f.theirs_busy[i] / (f.ours[i] * f.ours_busy[i]));
    }
    fmt::print(
        "  check_file {:<20} {:6.2f} GiB/s, {:.2f} CPUs busy   b3sum --no-mmap {:6.2f} GiB/s, "
        "{:.2f} CPUs busy   ({})\n",
        name, gib / median(f.ours), median(f.ours_busy), gib / median(f.theirs),
        median(f.theirs_busy), how);
    fmt::print(
        "RATIO verify throughput per core vs b3sum --no-mmap, {}: {:.2f}x (pairs {:.2f}-{:.2f}, "
        "{} interleaved runs; per CPU second {:.2f}x), target {}\n",
        name, median(ratios), *lo, *hi, runs, median(per_cpu), target);
  };
  report("on one CPU", single, "both pinned to one processor, one file at a time", ">= 0.55x");
  if (cores > 1) {
    report(fmt::format("on {} CPUs", cores), many,
           fmt::format("{} files checked at once; {} b3sum processes, the files dealt out by size",
                       cores, cores),
           ">= 0.55x");
    fmt::print("  from one CPU to {}: check_file {:.2f}x the throughput, b3sum {:.2f}x\n", cores,
               median(single.ours) / median(many.ours),
               median(single.theirs) / median(many.theirs));
  }
  fmt::print(
      "  (above 1 is faster than b3sum; on {} CPUs both sides use all of them, so the ratio\n"
      "  of their throughputs is the ratio per core)\n",
      cores);
  return 0;
}
