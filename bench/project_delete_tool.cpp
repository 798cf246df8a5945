// The deletion work alone, as one process per step, for project_delete_bench.sh:
//   generate DIR FILES   a tree of FILES small files in folders of 1,000
//   measure DIR          measure_tree; prints "files N bytes N"
//   remove DIR           remove_tree_for_good
//   editors              running_editors; prints how many
//   idle                 waits until its standard input closes (a process with any arguments)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "launcher-core/project_delete/project_probe.hpp"
#include "launcher-core/project_delete/tree_removal.hpp"
#include "launcher-core/project_delete/tree_stats.hpp"

namespace core = orvane::core;

namespace {

int generate(const std::string& dir, long files) {
  ::mkdir(dir.c_str(), 0755);
  std::string content(64, 'x');
  for (long i = 0; i < files; ++i) {
    const std::string folder = fmt::format("{}/d{:03}", dir, i / 1000 % 1000);
    const std::string sub = fmt::format("{}/s{}", folder, i / 1000 / 1000);
    if (i % 1000 == 0) {
      ::mkdir(folder.c_str(), 0755);
      ::mkdir(sub.c_str(), 0755);
    }
    const std::string path = fmt::format("{}/f{}", sub, i % 1000);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const auto n = static_cast<std::size_t>(i % 64);
    if (::write(fd, content.data(), n) != static_cast<ssize_t>(n)) return 1;
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "generate" && argc == 4) return generate(argv[2], std::atol(argv[3]));
  if (what == "measure" && argc == 3) {
    const auto s = core::measure_tree(argv[2]);
    fmt::print("files {} bytes {}\n", s.files, s.bytes);
    return 0;
  }
  if (what == "remove" && argc == 3) {
    const auto done = core::remove_tree_for_good(argv[2]);
    if (!done) fmt::print(stderr, "{}\n", done.error());
    return done ? 0 : 1;
  }
  if (what == "editors") {
    fmt::print("{}\n", core::SystemProjectProbe().running_editors().size());
    return 0;
  }
  if (what == "idle") {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  fmt::print(stderr, "usage: project_delete_tool generate|measure|remove|editors|idle ...\n");
  return 2;
}
