/*
 * Compares what a project asks for, what it has locked and what it contains, and gathers the
 * mismatches as messages. The project files are loaded first, and a failure there ends the check;
 * later findings only accumulate. Three passes follow: requests against the lock, the lock against
 * the embedded packages and the UPM manifest, and the external dependencies of embedded packages
 * against whatever the project has.
 */
#include "kiv-core/project/project_check.hpp"

#include <fmt/format.h>

#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/upm_manifest.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/semver/version_range.hpp"

namespace kiv {

std::expected<ProjectCheck, KivError> check_project(const UnityProject& project) {
  auto manifest = load_project_manifest(project);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto upm = load_upm_manifest(project);
  if (!upm) return std::unexpected(std::move(upm.error()));
  auto editor = read_editor_version(project);
  if (!editor) return std::unexpected(std::move(editor.error()));
  // Stays empty when there is no version file or its version does not parse; the Unity requirement
  // test below is then skipped without a message.
  std::optional<UnityVersion> unity;
  if (*editor) unity = parse_unity_version((*editor)->version);

  const auto embedded = scan_embedded_packages(project);
  ProjectCheck check;
  auto& problems = check.problems;

  for (const auto& [name, _] : manifest->dependencies) {
    if (!manifest->locked.contains(name)) {
      problems.push_back(fmt::format("{} is requested but not locked; run `kiv resolve`", name));
    }
  }
  for (const auto& [name, locked] : manifest->locked) {
    // The lookup goes by the name a manifest declares, not by folder name. Versions are then
    // compared as text, so 1.0 and 1.0.0 would count as different.
    const PackageManifest* present = embedded.find(name);
    if (present == nullptr) {
      problems.push_back(
          fmt::format("{0} {1} is locked but Packages/{0} is missing; run `kiv resolve`", name,
                      locked.version));
    } else if (present->version != locked.version) {
      problems.push_back(fmt::format("Packages/{} is {} but the lock says {}; run `kiv resolve`",
                                     name, present->version, locked.version));
    } else if (unity && present->unity) {
      // Reached only when the versions agree, so a package gets at most one message from this
      // chain. A requirement that does not parse is passed over.
      if (auto need = parse_unity_version(*present->unity);
          need && !meets_unity_requirement(*unity, *need, present->unity_release)) {
        problems.push_back(fmt::format("{} {} needs Unity {} or later; the project uses {}", name,
                                       locked.version, need->display(), unity->display()));
      }
    }
    // Separate from the chain above, so a package can be reported here as well as for a missing
    // folder.
    if (upm_dependency(*upm, name)) {
      problems.push_back(fmt::format(
          "{} is both embedded by KIV and listed in Packages/manifest.json; the embedded package "
          "wins, so remove the manifest entry (`kiv resolve` does)",
          name));
    }
  }
  // Goes over the embedded packages rather than the lock, so a package put there by hand is
  // checked too.
  for (const auto& [package, m] : embedded) {
    for (const auto& [dep, range_text] : m.kiv_external_dependencies) {
      const auto range = parse_range(range_text);
      if (!range) {
        problems.push_back(
            fmt::format("{} declares external dependency {} `{}`, which is not a range", package,
                        dep, range_text));
        continue;
      }
      std::optional<std::string> have;
      if (const PackageManifest* e = embedded.find(dep)) {
        have = e->version;
      } else {
        // Consulted only when no embedded package declares the name, in line with the embedded
        // copy winning over a manifest entry.
        have = upm_dependency(*upm, dep);
      }
      if (!have) {
        problems.push_back(fmt::format(
            "{} needs {} `{}` in the project; KIV does not install it (add it with its own "
            "package manager)",
            package, dep, range_text));
        continue;
      }
      const auto version = parse_version(*have);
      if (!version) {
        // UPM entries may hold text such as a Git URL, which cannot be tested against a range, so
        // this is a warning and not a problem.
        check.warnings.push_back(fmt::format(
            "{} needs {} `{}`; the project has `{}`, which is not a version, so it is assumed to "
            "match",
            package, dep, range_text, *have));
      } else if (!range_matches(*range, *version, true)) {
        problems.push_back(
            fmt::format("{} needs {} `{}`; the project has {}", package, dep, range_text, *have));
      }
    }
  }
  return check;
}

}  // namespace kiv
