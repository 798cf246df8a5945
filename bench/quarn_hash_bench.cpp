// Hashing of files already on disk, next to b3sum on the same files in the same run. It reports
// throughput and the ratio to b3sum (above 1 is faster than b3sum); it never fails a build.
//
// QUARN_BENCH_MIB sets the size of the generated tree (default 3072), QUARN_BENCH_DIR where it
// is made (default the temporary folder). The files are read once before timing, so both sides
// hash from the page cache.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/hash/blake3.hpp"
#include "quarn-core/hash/hash_existing_file.hpp"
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

double seconds_of(const std::function<bool()>& run) {
  // The best of three: the first pass may still fault pages in.
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if (!run()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

bool run_b3sum(const Tree& t, std::optional<unsigned> threads) {
  std::vector<std::string> args{"/usr/bin/b3sum", "--no-names"};
  if (threads) {
    args.push_back("--num-threads");
    args.push_back(std::to_string(*threads));
  }
  for (const auto& f : t.files) args.push_back(f.full_path.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What hash_existing_file does, on one thread.
bool hash_one_thread(const Tree& t) {
  for (const auto& f : t.files) {
    const int fd = ::open(f.full_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto d = quarn::blake3_parallel_file(fd, f.size, 1);
    ::close(fd);
    if (!d || quarn::Multihash(*d) != f.root_hash) return false;
  }
  return true;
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
  const std::uint64_t mib = mib_env != nullptr ? std::strtoull(mib_env, nullptr, 10) : 3072;
  const char* dir_env = std::getenv("QUARN_BENCH_DIR");
  Tree t;
  t.root = fs::path(dir_env != nullptr ? dir_env : fs::temp_directory_path().string()) /
           fmt::format("quarn-hash-bench-{}", ::getpid());
  make_tree(t, mib);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const double gib = static_cast<double>(t.bytes) / (1 << 30);
  fmt::print("quarn hash bench: {:.2f} GiB in {} files, {} cores\n", gib, t.files.size(), cores);
  const bool have_b3sum = ::access("/usr/bin/b3sum", X_OK) == 0;

  auto report = [&](std::string_view ours_name, double ours, std::string_view theirs_name,
                    double theirs, std::string_view note) {
    if (ours < 0) {
      fmt::print("{:<32} failed\n", ours_name);
      return;
    }
    if (theirs <= 0) {
      fmt::print("{:<32} {:6.2f} GiB/s\n", ours_name, gib / ours);
      return;
    }
    fmt::print("{:<32} {:6.2f} GiB/s   {:<24} {:6.2f} GiB/s   ratio {:.2f}{}\n", ours_name,
               gib / ours, theirs_name, gib / theirs, theirs / ours, note);
  };
  // Both sides read everything once first.
  run_b3sum(t, std::nullopt);

  const double b3_all = have_b3sum ? seconds_of([&] { return run_b3sum(t, std::nullopt); }) : 0;
  const double b3_one = have_b3sum ? seconds_of([&] { return run_b3sum(t, 1u); }) : 0;
  const double ours_all = seconds_of([&] {
    for (const auto& f : t.files) {
      if (quarn::hash_existing_file(f.full_path) != f.root_hash.digest()) return false;
    }
    return true;
  });
  const double ours_one = seconds_of([&] { return hash_one_thread(t); });
  const double check_one = seconds_of([&] { return check_files(t, 1); });
  const double check_all = seconds_of([&] { return check_files(t, cores); });

  report("hash_existing_file", ours_all, "b3sum", b3_all, "");
  report("hash_existing_file, one thread", ours_one, "b3sum --num-threads 1", b3_one, "");
  report("check_file, one thread", check_one, "b3sum --num-threads 1", b3_one,
         "  (hashes each byte twice: its chunk and the file)");
  report(fmt::format("check_file, {} files at once", cores), check_all, "b3sum", b3_all, "");
  return 0;
}
