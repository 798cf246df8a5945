// Before the launcher's main() the dynamic loader binds the symbols of the ~170 libraries
// behind WebKitGTK, looking each up by walking the program's libraries in load order until one
// defines it. The steps of those walks, counted from the loader's own report of the order and
// of every binding (LD_DEBUG=scopes,bindings), measure that cost whatever the machine's load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Feeds each line of what `fd` carries to `line`, up to its end.
template <typename Line>
void each_line(int fd, Line&& line) {
  std::string pending;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', from)) {
      line(std::string_view(pending).substr(from, end - from));
      from = end + 1;
    }
    pending.erase(0, from);
  }
  if (!pending.empty()) line(pending);
}

// The steps of the symbol lookups of one run of `argv`: for each binding, the place of the
// library that answered it in the program's search order. None when the program could not be
// run or did not end with code 0.
std::optional<std::size_t> lookup_steps(std::vector<std::string> argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text{"LD_DEBUG=scopes,bindings", "PATH=/usr/bin:/bin",
                                    "HOME=/nonexistent"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The first scope the loader reports is the program's own: every library in search order.
  std::map<std::string, std::size_t, std::less<>> place;
  std::size_t steps = 0;
  each_line(out[0], [&](std::string_view line) {
    constexpr std::string_view kScope = " scope 0: ", kBinding = "binding file ", kTo = " to ";
    if (place.empty()) {
      if (const auto at = line.find(kScope); at != std::string_view::npos) {
        std::istringstream names{std::string(line.substr(at + kScope.size()))};
        std::string name;
        while (names >> name) place.emplace(name, place.size() + 1);
      }
      return;
    }
    const auto binding = line.find(kBinding);
    if (binding == std::string_view::npos) return;
    const auto to = line.find(kTo, binding);
    if (to == std::string_view::npos) return;
    const auto target = line.substr(to + kTo.size());
    if (const auto found = place.find(target.substr(0, target.find(' '))); found != place.end())
      steps += found->second;
  });
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return steps;
}

TEST(SymbolLookup, TheLauncherStartsWithFewerLookupStepsThanABareWebKitProgram) {
  const auto bare = lookup_steps({ORVANE_BARE_WEBKIT_PATH});
  ASSERT_TRUE(bare.has_value());
  // A loader that reports nothing would make any comparison pass.
  ASSERT_GT(*bare, 100000u);
  const auto launcher = lookup_steps({ORVANE_LAUNCHER_PATH, "--help"});
  ASSERT_TRUE(launcher.has_value());
  EXPECT_LT(*launcher, *bare) << "the launcher's libraries are walked " << *launcher
                              << " steps at start, a bare WebKitGTK program's " << *bare;
}

}  // namespace
