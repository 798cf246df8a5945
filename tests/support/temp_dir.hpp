#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  // This very folder, made afresh (whatever was there is removed first).
  explicit TempDir(std::filesystem::path exact);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// Sets (or with nullptr unsets) an environment variable for the scope; the old value returns.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A fresh temporary home for the scope: HOME points at it and the XDG folder variables are
// unset, so every folder of the launcher falls inside it. GLib reads HOME once per process and
// keeps it (GIO's trash goes by it), so the homes of one process take turns at one path, made
// afresh for each scope: a case that runs after another in the same process still finds GLib's
// home to be its own. A home made while another is alive gets a path of its own.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv config_;
};

}  // namespace orvane::testing
