/*
 * Finds an installed Accelerator by trying sources in order of precedence: the user's preference,
 * the system service, then the standard folders. A source that does not check out on disk is
 * passed over for the next one instead of being reported as an error. Detection builds on that
 * folder search: the storage folder leads to the configuration, the configuration to the ports,
 * and the ports to the local endpoint, so the steps depend on their order.
 */
#include "kiv-core/accelerator/install_discovery.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "kiv-core/accelerator/accelerator_config.hpp"
#include "kiv-core/fs/read_text.hpp"

namespace kiv::accelerator {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps an unreadable path from throwing; it just counts as no folder.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

constexpr const char* kExecutable = "unity-accelerator";
constexpr const char* kConfigFile = "unity-accelerator.cfg";

}  // namespace

std::vector<fs::path> accelerator_candidate_dirs() {
  std::vector<fs::path> dirs{"/opt/Unity/accelerator"};
  if (const char* home = std::getenv("HOME"))
    dirs.push_back(fs::path(home) / "Unity" / "accelerator");
  return dirs;
}

AcceleratorFolders find_accelerator_folders(const std::optional<std::string>& install_pref,
                                            const std::optional<std::string>& storage_pref) {
  return find_accelerator_folders(install_pref, storage_pref, query_accelerator_service());
}

AcceleratorFolders find_accelerator_folders(const std::optional<std::string>& install_pref,
                                            const std::optional<std::string>& storage_pref,
                                            std::optional<AcceleratorService> service) {
  AcceleratorFolders out;
  // A preference counts only when the executable is really in it, so a stale folder falls through
  // to the service.
  if (install_pref && is_file_at(fs::path(*install_pref) / kExecutable)) {
    out.executable = fs::path(*install_pref) / kExecutable;
  } else if (service && !service->executable.empty() && is_file_at(service->executable)) {
    out.executable = fs::path(service->executable);
  } else {
    for (const auto& dir : accelerator_candidate_dirs()) {
      if (is_file_at(dir / kExecutable)) {
        out.executable = dir / kExecutable;
        break;
      }
    }
  }
  if (out.executable) out.install_dir = out.executable->parent_path();

  // An existing folder is enough for the preference and the service, but the two fallbacks below
  // must hold the configuration file.
  if (storage_pref && is_dir(*storage_pref)) {
    out.storage_dir = fs::path(*storage_pref);
  } else if (service && service->storage && !service->storage->empty() &&
             is_dir(*service->storage)) {
    out.storage_dir = fs::path(*service->storage);
  } else if (is_file_at(fs::path("/var/lib/unity-accelerator") / kConfigFile)) {
    out.storage_dir = fs::path("/var/lib/unity-accelerator");
  } else if (out.install_dir && is_file_at(*out.install_dir / kConfigFile)) {
    out.storage_dir = out.install_dir;
  }
  // Moved last because the branches above still read the service.
  out.service = std::move(service);
  return out;
}

AcceleratorInstall detect_accelerator_install(const AcceleratorPrefs& prefs) {
  auto folders = find_accelerator_folders(prefs.install_dir, prefs.storage_dir);
  AcceleratorInstall out;
  out.prefs = prefs;
  if (folders.storage_dir) {
    if (auto config = read_accelerator_config(*folders.storage_dir); config && *config)
      out.config = std::move(**config);
  }
  // Without a configuration the ports keep their defaults, 10080 and 80.
  if (out.config) {
    out.protobuf_port = config_protobuf_port(*out.config);
    out.http_port = config_http_port(*out.config);
  }
  out.executable = std::move(folders.executable);
  out.install_dir = std::move(folders.install_dir);
  out.storage_dir = std::move(folders.storage_dir);
  out.service = std::move(folders.service);
  // A preferred endpoint that normalizes wins even when a local install was found; one that does
  // not falls through to the local case.
  if (prefs.endpoint) {
    if (auto endpoint = normalize_endpoint(*prefs.endpoint)) {
      out.endpoint = std::move(endpoint);
      out.local = false;
      return out;
    }
  }
  out.local = true;
  if (out.executable) out.endpoint = fmt::format("127.0.0.1:{}", out.protobuf_port);
  return out;
}

}  // namespace kiv::accelerator
