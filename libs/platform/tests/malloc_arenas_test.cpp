#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/malloc_arenas.hpp"
#include "platform/process/run.hpp"

namespace orvane::platform::memory {
namespace {

// The arenas glibc has made so far, as malloc_info lists them.
std::size_t arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string xml(text, size);
  std::free(text);
  std::size_t n = 0;
  for (auto at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1))
    ++n;
  return n;
}

TEST(MallocArenas, ThreadsThatAllocateAtOnceShareAFewArenas) {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr)
    GTEST_SKIP() << "the environment chooses the arenas";
  // glibc settles its limit when it makes its second arena, which other tests of this program
  // may have made already: the check runs in a process of its own.
  if (std::getenv("ORVANE_ARENA_CHECK") == nullptr) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto out =
        process::run({"env", "ORVANE_ARENA_CHECK=1", self,
                      "--gtest_filter=MallocArenas.ThreadsThatAllocateAtOnceShareAFewArenas"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << out->out;
    return;
  }
  ASSERT_LE(arenas(), static_cast<std::size_t>(kMallocArenas));
  ASSERT_TRUE(cap_malloc_arenas());
  // Sixteen threads, each allocating while all the others live, as the channel's readers,
  // writers and waiting requests do.
  constexpr int kThreads = 16;
  std::barrier all_allocated(kThreads + 1);
  std::barrier done(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      std::vector<std::string> held;
      for (int j = 0; j < 64; ++j) held.emplace_back(200, 'x');
      all_allocated.arrive_and_wait();
      done.arrive_and_wait();
    });
  }
  all_allocated.arrive_and_wait();
  const std::size_t made = arenas();
  done.arrive_and_wait();
  for (auto& t : threads) t.join();
  EXPECT_LE(made, static_cast<std::size_t>(kMallocArenas));
}

}  // namespace
}  // namespace orvane::platform::memory
