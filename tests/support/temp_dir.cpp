/*
 * Makes scratch folders, files, environment variables and a temporary home for tests, and undoes
 * them when the scope ends. A ScopedHome takes its folder first and then points HOME at it through
 * ScopedEnv, so the variables return before the folder goes. A process-wide count of living homes
 * decides whether a home gets the shared path or a fresh one.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in this buffer, so the name must be writable and is copied to
  // path_ only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::TempDir(std::filesystem::path exact) : path_(std::move(exact)) {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // create_directory gives false for a folder that is still there, so a failed removal above ends
  // in a throw and not in old contents.
  if (!std::filesystem::create_directory(path_, ec) || ec)
    throw std::runtime_error("cannot make " + path_.string());
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders unwritable on purpose; give the permissions back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions follow a symlink, so links are skipped: one pointing out of the tree would have
    // its target changed. A folder gets its bits back before the iterator steps into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before the change, because setenv may invalidate the pointer from
  // getenv. had_ tells an unset variable from an empty one.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

std::atomic<int> g_homes_alive{0};

// The process's one home path while no other home is alive, else a fresh one.
TempDir home_folder() {
  // fetch_add gives the count before the addition: the first home sees 0 and takes the shared
  // path, a second one alive beside it sees 1.
  if (g_homes_alive.fetch_add(1) == 0) {
    return TempDir(std::filesystem::temp_directory_path() /
                   ("orvane-home-" + std::to_string(::getpid())));
  }
  return TempDir();
}

}  // namespace

ScopedHome::ScopedHome()
    : dir_(home_folder()),
      home_("HOME", dir_.path().c_str()),
      data_("XDG_DATA_HOME", nullptr),
      config_("XDG_CONFIG_HOME", nullptr) {}

ScopedHome::~ScopedHome() { g_homes_alive.fetch_sub(1); }

}  // namespace orvane::testing
