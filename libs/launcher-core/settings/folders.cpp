/*
 * Works out where the launcher keeps its data, settings, logs and caches. The base folders come
 * from xdg_base_dir, which tries an environment variable and then the home folder; when both fail,
 * a path relative to the working folder is used. The other folders hang below the data root or the
 * product folder and move with them.
 */
#include "launcher-core/settings/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvane::core {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails this test as well, since its first character is the closing NUL.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> xdg_base_dir(const char* variable, const char* under_home) {
  // With XDG_CACHE_HOME set to "cache" the value is ignored as relative, and a home of /home/u
  // gives /home/u/.cache.
  if (auto v = absolute_env(variable)) return v;
  if (auto home = home_dir()) return *home / under_home;
  return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    return std::filesystem::path(h);
  }
  // sysconf gives -1 when the system names no limit, so a fixed buffer size stands in.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an account entry yields 0 with a null result, so both are tested. The entry's
  // texts lie in buf, and the returned path copies them before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path resolve_data_root() {
  if (auto d = xdg_base_dir("XDG_DATA_HOME", ".local/share")) return *d / "Orvane Launcher";
  return std::filesystem::path(".") / "Orvane Launcher";
}

std::filesystem::path resolve_settings_path() { return resolve_data_root() / "settings.json"; }

std::filesystem::path resolve_library_dir() { return resolve_data_root() / "library"; }

std::filesystem::path resolve_product_dir() {
  if (auto d = xdg_base_dir("XDG_CONFIG_HOME", ".config")) return *d / "Orvane";
  return std::filesystem::path("./.orvane");
}

std::filesystem::path resolve_log_dir() { return resolve_product_dir() / "logs"; }

std::filesystem::path resolve_cache_dir() {
  if (auto d = xdg_base_dir("XDG_CACHE_HOME", ".cache")) return *d / "Orvane Launcher";
  return std::filesystem::path(".") / "Orvane Launcher";
}

std::filesystem::path resolve_ugc_cache_dir() { return resolve_product_dir() / "UGC"; }

}  // namespace orvane::core
