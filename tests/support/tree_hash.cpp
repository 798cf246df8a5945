/*
 * Runs sha256sum, alone or at the end of a shell pipeline, and keeps the 64 hex digits that start
 * its output.
 */
#include "support/tree_hash.hpp"

#include <stdexcept>

#include "support/process.hpp"

namespace orvane::testing {

namespace {

// The C locale makes sort compare bytes, so the order of paths does not hang on the machine's
// language.
const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

std::string first_word(const ProcessResult& r, const std::string& what) {
  if (r.exit_code != 0 || r.out.size() < 64)
    throw std::runtime_error("sha256sum of " + what + " failed: " + r.err);
  return r.out.substr(0, 64);
}

}  // namespace

std::string sha256sum(const std::filesystem::path& file) {
  return first_word(run_process({"/usr/bin/sha256sum", file.string()}, kEnv), file.string());
}

// The folder goes in as $1, never as script text, so spaces or quotes in it are harmless.
std::string tree_hash(const std::filesystem::path& dir) {
  return first_word(
      run_process({"/bin/sh", "-c",
                   "cd \"$1\" && { find . -printf '%y %m %p %l\\n' | sort; "
                   "find . -type f -print0 | sort -z | xargs -0 -r sha256sum; } | sha256sum",
                   "sh", dir.string()},
                  kEnv),
      dir.string());
}

}  // namespace orvane::testing
