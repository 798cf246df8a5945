// Project installation as one command each, so that bench/kiv_install_bench.sh can time it as a
// whole process beside the shell tools that do the same work.
//
//   kiv-install-tool install PROJECT ZIPS   installs every ZIPS/{name}_{version}.zip whose part
//                                           file already waits in PROJECT/Packages/.kiv
//   kiv-install-tool find-guid FOLDER GUID  prints the asset whose .meta holds the GUID
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kiv-core/install/install_transaction.hpp"
#include "kiv-core/install/legacy_removal.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"

namespace fs = std::filesystem;

namespace {

std::string file_sha256(const fs::path& p) {
  orvane::platform::hash::Sha256 h;
  auto fd = orvane::platform::fs::open_file(p, 0);
  char buffer[65536];
  for (ssize_t n;
       fd && (n = orvane::platform::fs::read_some(fd.get(), buffer, sizeof buffer)) > 0;) {
    h.update(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return orvane::platform::hash::to_hex(h.finalize());
}

int install(const fs::path& project_root, const fs::path& zips) {
  kiv::InstallPlan plan;
  auto source =
      std::make_shared<kiv::IndexedSource>(kiv::IndexedSource{"http://127.0.0.1:9/kiv.json", true});
  for (const auto& entry : fs::directory_iterator(zips)) {
    const std::string stem = entry.path().stem().string();
    const auto cut = stem.rfind('_');
    auto listed = kiv::listed_version_from_text(fmt::format(
        R"({{"url": "http://127.0.0.1:9/{}", "zipSHA256": "{}", "size": {}}})",
        entry.path().filename().string(), file_sha256(entry.path()), fs::file_size(entry.path())));
    kiv::ResolvedPackage p;
    p.name = stem.substr(0, cut);
    p.version = *kiv::parse_version(stem.substr(cut + 1));
    p.listed = std::move(listed);
    p.source = source;
    plan.resolution.packages.push_back(std::move(p));
  }
  auto context = kiv::new_kiv_context(project_root / ".home", {}, "http://127.0.0.1:9");
  kiv::ProjectManifest manifest;
  auto report = kiv::install_into_project(context, kiv::UnityProject{project_root}, manifest, plan);
  if (!report) {
    fmt::print(stderr, "{}\n", report.error().message());
    return 1;
  }
  fmt::print("{} installed\n", report->installed.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "install" && argc == 4) return install(argv[2], argv[3]);
  if (cmd == "find-guid" && argc == 4) {
    auto found = kiv::find_by_meta_guid(argv[2], argv[3]);
    if (!found) return 1;
    fmt::print("{}\n", found->string());
    return 0;
  }
  fmt::print(stderr, "usage: kiv-install-tool install|find-guid ...\n");
  return 64;
}
