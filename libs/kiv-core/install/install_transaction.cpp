#include "kiv-core/install/install_transaction.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/download/package_fetch.hpp"
#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/fs/unique_folder.hpp"
#include "kiv-core/install/change_record.hpp"
#include "kiv-core/install/legacy_removal.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/upm_manifest.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/text/utf8.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

std::atomic<detail::SwapSeam> g_swap_seam{nullptr};

bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

// Packages/.kiv, made and checked: a link there would move every later step out of the project.
std::expected<fs::path, KivError> prepare_staging(const UnityProject& project) {
  const fs::path packages = packages_dir(project);
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return std::unexpected(io_error(packages, ec));
  const fs::path staging = packages / kStagingFolder;
  struct stat st {};
  if (::lstat(staging.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected(KivError::Refused{
        fmt::format("{} is not a folder (a link or a file); move it away before installing",
                    staging.string())});
  }
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(io_error(staging, ec));
  fs::directory_iterator it(staging, ec);
  if (ec) return std::unexpected(io_error(staging, ec));
  return staging;
}

std::string entry_name(const fs::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.filename().native());
}

// What a killed or failed change left: its staged and set-aside folders, and the temporary files
// of manifest writes beside the manifests.
void sweep(const fs::path& staging) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = entry_name(it->path());
    if (name.starts_with(kStagePrefix) || name.starts_with(kOldPrefix)) {
      (void)remove_path_retrying(it->path());
    }
  }
  for (const fs::path& folder : {staging.parent_path(), staging}) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (entry_name(it->path()).starts_with(kAtomicWritePrefix) &&
          it->symlink_status(ec).type() == fs::file_type::regular)
        (void)force_remove_file(it->path());
    }
  }
}

// Package folders of this change that a stopped removal or swap left empty: an empty folder is
// no package, and Unity stops at it.
void sweep_empty_package_folders(const UnityProject& project,
                                 const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::error_code ec;
    const fs::path dir = package_dir(project, name);
    if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec)
      fs::remove(dir, ec);
  }
}

// Downloaded archives that this change does not install: left by earlier changes that stopped
// before they were spent. The ones it installs are kept to be reused.
void sweep_archives(const fs::path& staging, const std::set<std::string>& wanted) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = entry_name(it->path());
    if (name.starts_with(".kiv-") && name.ends_with(".zip.part") && !wanted.contains(name) &&
        it->symlink_status(ec).type() == fs::file_type::regular)
      (void)force_remove_file(it->path());
  }
}

using FetchResult = std::expected<FetchedPackage, KivError>;

// Every download runs to its end, at most three at once; results in the order they finished.
std::vector<FetchResult> download_all(const KivContext& context, const fs::path& staging,
                                      const RepositoryHeaderMap& headers,
                                      const std::vector<const ResolvedPackage*>& packages) {
  std::vector<FetchResult> results;
  if (packages.empty()) return results;
  auto loop = new_download_loop(context.http);
  if (!loop) {
    results.emplace_back(std::unexpected(std::move(loop.error())));
    return results;
  }
  std::mutex mutex;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        const std::lock_guard lock(mutex);
        if (next == packages.size()) return;
        i = next++;
      }
      auto r = fetch_and_verify_package(**loop, staging, context, headers, *packages[i]);
      const std::lock_guard lock(mutex);
      results.push_back(std::move(r));
    }
  };
  std::vector<std::jthread> workers;
  for (std::size_t w = 0; w < std::min(kParallelDownloads, packages.size()); ++w) {
    workers.emplace_back(worker);
  }
  workers.clear();
  return results;
}

// "replaced-{name}-{UTC}", with "-2", "-3"... when a backup of that second exists already.
fs::path backup_path(const fs::path& staging, std::string_view name) {
  const std::string stamp = utc_stamp();
  fs::path backup = staging / fmt::format("{}{}-{}", kReplacedPrefix, name, stamp);
  for (int n = 2; exists_following(backup) || fs::is_symlink(backup); ++n) {
    backup = staging / fmt::format("{}{}-{}-{}", kReplacedPrefix, name, stamp, n);
  }
  return backup;
}

// What the report says of a folder that kiv did not install, once it is kept aside.
std::string kept_backup_warning(std::string_view name, const fs::path& backup) {
  return fmt::format("Packages/{} was not installed by kiv; the old folder is kept at {}", name,
                     backup.string());
}

PackageManifest listed_manifest(const ResolvedPackage& p) {
  return p.listed->manifest();
}

// The name a package folder of kiv's own waits under while it is replaced or removed.
std::string aside_name(std::string_view name) {
  return fmt::format("{}{}-{}", kOldPrefix, name, ::getpid());
}

// Removes a package folder of kiv's own as one step: it is renamed aside into the staging
// folder (the same drive) and the rename flushed before anything of it is deleted, so that a
// stop leaves the package whole at its name or gone from it, and the next change removes what
// is aside. A folder that cannot be removed whole comes back; the error then names it.
std::expected<void, KivError> remove_package_folder(const fs::path& folder, const fs::path& staging,
                                                    std::string_view name, ChangeRecord& record) {
  if (auto refused = removal_refusal(folder)) return std::unexpected(std::move(*refused));
  const fs::path aside = staging / aside_name(name);
  if (auto r = remove_path_retrying(aside); !r) return std::unexpected(std::move(r.error()));
  if (auto r = rename_retrying(folder, aside); !r) return std::unexpected(std::move(r.error()));
  orvane::platform::fs::sync_dir(folder.parent_path());
  orvane::platform::fs::sync_dir(staging);
  auto removed = remove_path_retrying(aside);
  if (removed) return {};
  if (!rename_retrying(aside, folder)) {
    record.keep();
    return removed;
  }
  orvane::platform::fs::sync_dir(folder.parent_path());
  if (removed.error().is<KivError::Io>())
    return std::unexpected(KivError::Io{folder, removed.error().as<KivError::Io>().error});
  return removed;
}

}  // namespace

namespace detail {
void set_swap_seam(SwapSeam seam) {
  g_swap_seam = seam;
}
}  // namespace detail

std::expected<InstallReport, KivError> install_into_project(const KivContext& context,
                                                            const UnityProject& project,
                                                            ProjectManifest& manifest,
                                                            const InstallPlan& plan) {
  InstallReport report;
  // 1-2. Folders and the sweep.
  auto staging_or = prepare_staging(project);
  if (!staging_or) return std::unexpected(std::move(staging_or.error()));
  const fs::path staging = *staging_or;
  finish_stopped_change(project, staging);
  sweep(staging);

  // 3. Names.
  const auto& resolved = plan.resolution.packages;
  const OrderedMap<LockedPackage> old_lock = manifest.locked;
  for (const auto& p : resolved) {
    if (!is_safe_package_name(p.name)) {
      return std::unexpected(
          KivError::Refused{fmt::format("`{}` is not a usable package name", p.name)});
    }
  }
  for (const auto& [name, locked] : old_lock) {
    if (!is_safe_package_name(name)) {
      return std::unexpected(
          KivError::Refused{fmt::format("`{}` is not a usable package name", name)});
    }
  }

  {
    std::vector<std::string> names;
    for (const auto& p : resolved) names.push_back(p.name);
    for (const auto& [name, locked] : old_lock) names.push_back(name);
    sweep_empty_package_folders(project, names);
  }

  // 4. Working sets, read before any folder is touched.
  std::map<std::string, std::string, std::less<>> old_wants;
  for (const auto& [name, locked] : old_lock) {
    if (auto m = read_embedded_package(project, name)) {
      for (const auto& [dep, version] : m->dependencies) old_wants[dep] = version;
    }
  }
  std::vector<const ResolvedPackage*> to_install;
  std::vector<const ResolvedPackage*> changed;
  std::set<std::string, std::less<>> protected_names;
  for (const auto& p : resolved) {
    protected_names.insert(p.name);
    const auto installed = read_embedded_package(project, p.name);
    if (installed && installed->version == p.version.text) {
      report.unchanged.emplace_back(p.name, p.version.text);
    } else {
      to_install.push_back(&p);
    }
    const LockedPackage* locked = old_lock.find(p.name);
    if (!locked || locked->version != p.version.text) changed.push_back(&p);
  }
  std::vector<std::string> removals;
  std::set<std::string, std::less<>> removable;  // whose folder goes: its package.json names it
  for (const auto& [name, locked] : old_lock) {
    if (plan.resolution.find(name)) continue;
    removals.push_back(name);
    if (auto m = read_embedded_package(project, name); m && m->name == name) removable.insert(name);
  }

  {
    std::set<std::string> wanted;
    for (const ResolvedPackage* p : to_install)
      wanted.insert(entry_name(download_part_path(staging, p->name, p->version.text)));
    sweep_archives(staging, wanted);
  }

  // 5. Downloads.
  RepositoryHeaderMap headers;
  for (const auto& l : plan.listings) headers[l.source.url] = l.source.headers;
  std::map<std::string, fs::path, std::less<>> archives;
  for (auto& r : download_all(context, staging, headers, to_install)) {
    if (!r) return std::unexpected(std::move(r.error()));
    for (auto& w : r->warnings) report.warnings.push_back(std::move(w));
    archives[r->name] = r->archive;
  }

  // 7. Stage.
  std::vector<fs::path> staged;
  for (const ResolvedPackage* p : to_install) {
    auto made = make_unique_folder(staging, fmt::format("{}{}-", kStagePrefix, p->name));
    if (!made) return std::unexpected(std::move(made.error()));
    const fs::path folder = *made;
    staged.push_back(folder);
    if (auto r = extract_package_zip(archives.at(p->name), folder); !r) {
      for (const auto& s : staged) (void)remove_path_retrying(s);
      return std::unexpected(std::move(r.error()));
    }
  }

  // 8. Swap. A folder kiv installed is set aside under "old-" and deleted once the new one is in;
  // any other folder goes straight to a "replaced-" backup of its own, so that no sweep can ever
  // take a user's folder. Every folder that moves aside, here or in the removals, is on record
  // first, so that the next change puts back one that a stop left without its replacement.
  ChangeRecord record(staging);
  std::map<std::string, fs::path, std::less<>> backups;
  {
    std::vector<orvane::platform::fs::WorkUnderWay> aside;
    for (const ResolvedPackage* p : to_install) {
      const fs::path target = package_dir(project, p->name);
      if (!exists_following(target) && !fs::is_symlink(target)) continue;
      if (const LockedPackage* locked = old_lock.find(p->name)) {
        aside.push_back(
            package_set_aside(p->name, locked->version, p->version.text, aside_name(p->name)));
      } else {
        const fs::path& backup = backups[p->name] = backup_path(staging, p->name);
        aside.push_back(
            package_set_aside(p->name, "", p->version.text, backup.filename().string()));
      }
    }
    for (const auto& name : removals) {
      if (removable.contains(name))
        aside.push_back(
            package_set_aside(name, old_lock.find(name)->version, "", aside_name(name)));
    }
    if (auto r = record.add(std::move(aside)); !r) return std::unexpected(std::move(r.error()));
  }
  for (std::size_t i = 0; i < to_install.size(); ++i) {
    const ResolvedPackage& p = *to_install[i];
    const fs::path target = package_dir(project, p.name);
    std::optional<fs::path> old;
    std::optional<fs::path> backup;
    if (exists_following(target) || fs::is_symlink(target)) {
      if (old_lock.contains(p.name)) {
        old = staging / aside_name(p.name);
        if (auto r = remove_path_retrying(*old); !r) return std::unexpected(std::move(r.error()));
        if (auto r = rename_retrying(target, *old); !r)
          return std::unexpected(std::move(r.error()));
      } else {
        backup = backups.at(p.name);
        if (auto r = rename_retrying(target, *backup); !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
    }
    if (auto seam = g_swap_seam.load()) seam(p.name);
    if (auto r = rename_retrying(staged[i], target); !r) {
      if ((old || backup) && !rename_retrying(old ? *old : *backup, target)) record.keep();
      (void)remove_path_retrying(staged[i]);
      return std::unexpected(std::move(r.error()));
    }
    // The new folder is on the disk at its name before the old one goes.
    orvane::platform::fs::sync_dir(target.parent_path());
    orvane::platform::fs::sync_dir(staging);
    if (old) {
      if (auto r = remove_path_retrying(*old); !r) {
        report.warnings.push_back(
            fmt::format("could not remove {}: {}", old->string(), r.error().message()));
      }
    }
    if (backup) report.warnings.push_back(kept_backup_warning(p.name, *backup));
    report.installed.emplace_back(p.name, p.version.text);
  }

  // 9. The archives are spent.
  for (const auto& [name, path] : archives) (void)force_remove_file(path);

  // 10. Removals.
  for (const auto& name : removals) {
    if (removable.contains(name)) {
      if (auto r = remove_package_folder(package_dir(project, name), staging, name, record); !r)
        return std::unexpected(std::move(r.error()));
    }
    report.removed.push_back(name);
  }

  // 11. Packages/manifest.json.
  auto upm = load_upm_manifest(project);
  if (!upm) return std::unexpected(std::move(upm.error()));
  bool upm_changed = false;
  auto drop_upm = [&](std::string_view name) {
    if (remove_upm_dependency(*upm, name)) {
      report.upm_removed.emplace_back(name);
      upm_changed = true;
    }
  };

  // 12. Legacy clean-up of what changed.
  for (const ResolvedPackage* p : changed) {
    const PackageManifest m = listed_manifest(*p);
    for (const auto* map : {&m.legacy_folders, &m.legacy_files}) {
      for (const auto& [path, guid] : *map) {
        const std::optional<std::string> id =
            guid.empty() ? std::nullopt : std::optional<std::string>(guid);
        auto r = remove_legacy_path(project, path, id, protected_names);
        if (!r) {
          report.warnings.push_back(
              fmt::format("{}: legacy {}: {}", p->name, path, r.error().message()));
        } else if (*r) {
          report.legacy_removed.push_back(**r);
        }
      }
    }
    for (const auto& name : m.legacy_packages) {
      if (plan.resolution.find(name)) continue;
      if (!is_safe_package_name(name)) {
        report.warnings.push_back(
            fmt::format("{}: legacy package `{}` is not a package name; ignored", p->name, name));
        continue;
      }
      const fs::path folder = package_dir(project, name);
      if (exists_following(folder / "package.json")) {
        if (const LockedPackage* locked = old_lock.find(name)) {
          if (auto r = record.add({package_set_aside(name, locked->version, "", aside_name(name))});
              !r)
            return std::unexpected(std::move(r.error()));
          if (auto r = remove_package_folder(folder, staging, name, record); !r)
            return std::unexpected(std::move(r.error()));
          report.legacy_removed.push_back(folder);
        } else {
          // A folder the old lock does not hold is the user's: it is kept as a backup.
          const fs::path backup = backup_path(staging, name);
          if (auto r = rename_retrying(folder, backup); !r)
            return std::unexpected(std::move(r.error()));
          report.warnings.push_back(kept_backup_warning(name, backup));
          report.legacy_removed.push_back(folder);
        }
      }
      drop_upm(name);
    }
  }

  // 13. Wanted UPM versions: the highest any package wants.
  std::map<std::string, std::string> wants;
  for (const auto& p : resolved) {
    const PackageManifest m = listed_manifest(p);
    for (const auto& [dep, version] : m.dependencies) {
      if (plan.resolution.find(dep)) continue;
      auto it = wants.find(dep);
      if (it == wants.end()) {
        wants.emplace(dep, version);
      } else if (is_newer_version(version, it->second)) {
        it->second = version;
      } else if (version != it->second) {
        report.warnings.push_back(
            fmt::format("{} wants {} {}; using {}, which another package needs", p.name, dep,
                        version, it->second));
      }
    }
  }

  // 14. Set them; a pin is raised, never lowered, and one that is no version is left alone.
  for (const auto& [dep, version] : wants) {
    bool set = false;
    if (upm->dependencies.contains(dep)) {
      const auto current = upm_dependency(*upm, dep);
      if (!current || !parse_version(*current)) {
        report.warnings.push_back(fmt::format(
            "Packages/manifest.json pins {} to something other than a version; leaving it "
            "(packages want {})",
            dep, version));
      } else {
        set = is_newer_version(version, *current);
      }
    } else {
      set = true;
    }
    if (set) {
      set_upm_dependency(*upm, dep, version);
      report.upm_set.emplace_back(dep, version);
      upm_changed = true;
    }
  }

  // 15. What only the old packages wanted, unless the user changed it since.
  for (const auto& [dep, version] : old_wants) {
    if (wants.contains(dep) || plan.resolution.find(dep)) continue;
    if (upm_dependency(*upm, dep) == version) drop_upm(dep);
  }

  // 16. Embedded packages are not UPM entries.
  for (const auto& p : resolved) drop_upm(p.name);

  // 17.
  if (upm_changed) {
    if (auto r = save_upm_manifest(project, *upm); !r) return std::unexpected(std::move(r.error()));
  }

  // 18. The lock, last.
  OrderedMap<LockedPackage> lock;
  for (const auto& p : resolved) {
    LockedPackage l;
    l.version = p.version.text;
    l.dependencies = p.dependencies;
    if (p.source && !p.source->is_builtin) l.repository = p.source->url;
    lock.set(p.name, std::move(l));
  }
  manifest.locked = std::move(lock);
  manifest.meta.resolved_against = plan.repositories;
  if (auto r = save_project_manifest(project, manifest); !r) {
    return std::unexpected(std::move(r.error()));
  }

  // 19.
  record.end();
  std::error_code ec;
  fs::remove(staging, ec);
  return report;
}

}  // namespace kiv
