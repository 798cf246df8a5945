/*
 * Loads package.json files from the folders under Packages, either all of them into a map or a
 * single one by name, and both routes share read_manifest_at, which turns a read or parse failure
 * into an absent value.
 */
#include "kiv-core/project/embedded_packages.hpp"

#include <algorithm>

#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/manifest/package_name.hpp"

namespace kiv {

namespace {

std::optional<PackageManifest> read_manifest_at(const std::filesystem::path& folder) {
  auto text = read_text_file(folder / "package.json", kMaxDefinitionFileBytes);
  if (!text) return std::nullopt;
  auto m = parse_package_manifest(*text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

}  // namespace

OrderedMap<PackageManifest> scan_embedded_packages(const UnityProject& project) {
  OrderedMap<PackageManifest> out;
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(packages_dir(project), ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // The order in which a directory is listed is unspecified, so sorting makes both the map's order
  // and the winner among duplicate names repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const auto& entry : entries) {
    std::error_code dir_ec;
    if (!std::filesystem::is_directory(entry, dir_ec)) continue;
    auto m = read_manifest_at(entry);
    if (!m || m->name.empty()) continue;
    // Copied out first, because the manifest that holds the name is moved from in the same call.
    std::string name = m->name;
    out.set(std::move(name), std::move(*m));
  }
  return out;
}

std::optional<PackageManifest> read_embedded_package(const UnityProject& project,
                                                     std::string_view name) {
  // package_dir aborts on an unsafe name, so this check has to come before it.
  if (!is_safe_package_name(name)) return std::nullopt;
  return read_manifest_at(package_dir(project, name));
}

}  // namespace kiv
