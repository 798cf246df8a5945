// Before the launcher's main() the dynamic loader binds the symbols of the ~170 libraries
// behind WebKitGTK, looking each up by walking the program's libraries in load order until one
// defines it. The steps of those walks, counted from the loader's own report of the order and
// of every binding (LD_DEBUG=scopes,bindings), measure that cost whatever the machine's load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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

// What the loader reported for one run of a program.
struct LoaderReport {
  // For each binding, the place of the library that answered it in the program's search order.
  std::size_t steps = 0;
  // The library that answered each symbol that a library (not the program) looked up.
  std::map<std::pair<std::string, std::string>, std::string> bound;
  // The program's search order, the program first.
  std::vector<std::string> order;
};

// The loader's report of one run of `argv`; none when the program could not be run or did not
// end with code 0.
std::optional<LoaderReport> loader_report(std::vector<std::string> argv) {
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
  LoaderReport report;
  each_line(out[0], [&](std::string_view line) {
    constexpr std::string_view kScope = " scope 0: ", kBinding = "binding file ", kTo = " to ",
                               kSymbol = "normal symbol `";
    if (place.empty()) {
      if (const auto at = line.find(kScope); at != std::string_view::npos) {
        std::istringstream names{std::string(line.substr(at + kScope.size()))};
        std::string name;
        while (names >> name) {
          place.emplace(name, place.size() + 1);
          report.order.push_back(name);
        }
      }
      return;
    }
    const auto binding = line.find(kBinding);
    const auto to = line.find(kTo, binding);
    const auto symbol = line.find(kSymbol, to);
    if (binding == std::string_view::npos || to == std::string_view::npos ||
        symbol == std::string_view::npos)
      return;
    auto from = line.substr(binding + kBinding.size());
    from = from.substr(0, from.find(' '));
    auto target = line.substr(to + kTo.size());
    target = target.substr(0, target.find(' '));
    auto name = line.substr(symbol + kSymbol.size());
    name = name.substr(0, name.find('\''));
    if (const auto found = place.find(target); found != place.end()) report.steps += found->second;
    // The program's own lookups are its own: only the libraries' are compared.
    if (place.find(from) != place.end() && place.find(from)->second > 1)
      report.bound[{std::string(from), std::string(name)}] = std::string(target);
  });
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

class SymbolLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bare_ = new std::optional<LoaderReport>(loader_report({ORVANE_BARE_WEBKIT_PATH}));
    launcher_ = new std::optional<LoaderReport>(loader_report({ORVANE_LAUNCHER_PATH, "--help"}));
  }
  static void TearDownTestSuite() {
    delete bare_;
    delete launcher_;
  }
  void SetUp() override {
    ASSERT_TRUE(bare_->has_value());
    ASSERT_TRUE(launcher_->has_value());
    // A loader that reports nothing would make any comparison pass.
    ASSERT_GT((*bare_)->steps, 100000u);
    ASSERT_GT((*bare_)->bound.size(), 10000u);
  }
  static const LoaderReport& bare() { return **bare_; }
  static const LoaderReport& launcher() { return **launcher_; }

 private:
  static inline std::optional<LoaderReport>* bare_ = nullptr;
  static inline std::optional<LoaderReport>* launcher_ = nullptr;
};

TEST_F(SymbolLookup, TheLauncherStartsWithFewerLookupStepsThanABareWebKitProgram) {
  EXPECT_LT(launcher().steps, bare().steps)
      << "the launcher's libraries are walked " << launcher().steps
      << " steps at start, a bare WebKitGTK program's " << bare().steps;
}

// The libraries the launcher names before WebKitGTK take no binding from another library: each
// symbol that a library binds to one of them goes there in a program that links WebKitGTK alone.
TEST_F(SymbolLookup, TheLibrariesNamedFirstTakeNoBindingFromAnother) {
  const auto& order = launcher().order;
  const auto webkit = std::find_if(order.begin(), order.end(), [](const std::string& name) {
    return name.find("libwebkit2gtk-4.1.so") != std::string::npos;
  });
  ASSERT_NE(webkit, order.end());
  const std::set<std::string> first(order.begin() + 1, webkit);
  std::vector<std::string> taken;
  std::size_t compared = 0;
  for (const auto& [key, target] : bare().bound) {
    const auto found = launcher().bound.find(key);
    if (found == launcher().bound.end()) continue;
    ++compared;
    if (found->second != target && first.contains(found->second))
      taken.push_back(key.first + " " + key.second + ": " + target + " -> " + found->second);
  }
  EXPECT_GT(compared, 10000u);
  EXPECT_TRUE(taken.empty()) << taken.size() << " bindings taken, the first: " << taken.front();
}

}  // namespace
