/*
 * Makes a Unity project on disk out of a template source. The chain of local templates is followed
 * to one archive, either a zip already on disk or a package that fetch_template_package resolves,
 * downloads and verifies into a TemporaryFolder. That archive is inspected and the chain's Unity
 * versions are compared before the target gets its first write. After extraction the links are
 * walked from the deepest base up to the requested template, each adding its dependencies,
 * repositories and Unity package files to one manifest, which is saved once at the end.
 */
#include "kiv-core/template/create_project.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/fs/unique_folder.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/template/template_store.hpp"
#include "kiv-core/trust/signature.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "platform/http/transfer_loop.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A TMPDIR that is set but empty counts as unset; taken literally it would give an empty path, and
// folders would be made relative to the working directory.
fs::path system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? fs::path(t) : fs::path("/tmp");
}

// `expected` holds the name and version the resolver chose, for the inspection to compare with
// what the archive states. It stays empty for an archive given by path, where nothing was
// resolved.
struct Obtained {
  fs::path archive;
  std::optional<std::pair<std::string, std::string>> expected;
};

// The chain's template package, resolved from the listings, approved, downloaded and verified.
std::expected<Obtained, KivError> fetch_template_package(const KivContext& context,
                                                         const Package& wanted,
                                                         const fs::path& folder,
                                                         const CreateOptions& options,
                                                         std::vector<std::string>& warnings) {
  auto collected = collect_listings(context, {});
  for (auto& w : collected.warnings) warnings.push_back(std::move(w));
  OrderedMap<DependencyRequest> requested;
  // A base without a version asks for "*", while "com.a.b@^1.2" arrives here with the range ^1.2.
  requested.set(wanted.name, DependencyRequest{wanted.version.value_or("*")});
  auto resolution = resolve_dependencies(requested, collected.index, {}, ResolveOptions{});
  if (!resolution) return std::unexpected(std::move(resolution.error()));
  const ResolvedPackage* candidate = resolution->find(wanted.name);
  // A resolution can succeed and still lack the wanted name, so this is a separate error from a
  // failed one.
  if (candidate == nullptr) {
    return std::unexpected(
        KivError::Resolution{fmt::format("{} is not offered by any repository", wanted.name)});
  }
  // A value here means approval is lacking. With `approve` set it becomes a warning and the fetch
  // goes on; otherwise nothing is downloaded.
  if (auto details = check_approval(*candidate, context.config.approvals, context.builtin_key)) {
    if (!options.approve) return std::unexpected(KivError::not_approved(std::move(*details)));
    warnings.push_back(fmt::format("laying down {} template {} from {} without approval",
                                   trust_tier_text(details->tier), candidate->name,
                                   details->source));
  }
  const ListedDetails listed = candidate->listed->details();
  DownloadRequest request;
  request.size = listed.size;
  request.max_unsized = context.http.max_unsized_download;
  request.dest = folder / fmt::format("{}.zip", candidate->name);
  request.url = listed.url;
  request.listing_url = candidate->source->url;
  // The headers belong to the configured source, not to the resolved package, so they are looked
  // up by listing URL. With no match the request goes out without extra headers.
  if (auto source = find_listing_source(listing_sources(context, {}), *candidate)) {
    request.repository_headers = source->headers;
  }
  request.sha256 = listed.zip_sha256;
  // The registry credential is tied to the builtin source, so a request to another repository does
  // not carry it.
  if (candidate->source->is_builtin) request.credential = context.registry_credential;
  auto loop = new_download_loop(context.http);
  if (!loop) return std::unexpected(std::move(loop.error()));
  auto got = download_to_file(**loop, request);
  if (!got) return std::unexpected(std::move(got.error()));
  if (listed.signature) {
    // The signature is checked over the finished file, before its path is handed to the caller.
    auto outcome = verify_file_signature(*got, *listed.signature, context.trusted_keys);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
  }
  // The path lies inside `folder`, so the caller's TemporaryFolder has to live until extraction is
  // done.
  return Obtained{*got, std::pair(candidate->name, candidate->version.text)};
}

// Either marker is enough. build_template_package writes both into the packages it makes.
bool is_template_manifest(const PackageManifest& m) {
  return m.kiv_type == KivType::template_ || m.type == "template";
}

}  // namespace

std::expected<TemporaryFolder, KivError> TemporaryFolder::create() {
  auto made = make_unique_folder(system_temp_dir(), ".tmp");
  if (!made) return std::unexpected(std::move(made.error()));
  return TemporaryFolder(std::move(*made));
}

// An empty path marks a moved-from object. create() moves a temporary into its result, and without
// this test and the clearing in the move constructor that temporary could delete the folder just
// made. A failed removal is ignored, as a destructor has no way to report it.
TemporaryFolder::~TemporaryFolder() {
  if (!path_.empty()) (void)remove_path_retrying(path_);
}

// Returns a copy, so the result outlives a temporary `sources` list, as the one
// fetch_template_package passes. A candidate without a source matches nothing.
std::optional<ListingSource> find_listing_source(const std::vector<ListingSource>& sources,
                                                 const ResolvedPackage& candidate) {
  for (const auto& s : sources) {
    if (candidate.source && s.url == candidate.source->url) return s;
  }
  return std::nullopt;
}

std::expected<CreatedProject, KivError> create_project_from_template(const KivContext& context,
                                                                     const TemplateBase& base,
                                                                     const fs::path& target,
                                                                     const CreateOptions& options) {
  // 1. The target must be absent or empty.
  struct stat st {};
  // stat follows links, so a link to an empty folder is accepted. A plain file fails in the
  // iterator and comes back as an I/O error.
  if (::stat(target.c_str(), &st) == 0) {
    std::error_code ec;
    fs::directory_iterator it(target, ec);
    if (ec) return std::unexpected(io_error(target, ec));
    if (it != fs::directory_iterator()) {
      return std::unexpected(
          KivError::Refused{fmt::format("{} exists and is not empty", target.string())});
    }
  }
  // 2-3. The chain.
  const fs::path templates = options.templates_dir.value_or(templates_dir(context.home));
  auto chain = resolve_template_chain(base, templates);
  if (!chain) return std::unexpected(std::move(chain.error()));
  // 4-5. The archive, in a folder that goes on every exit.
  auto temp = TemporaryFolder::create();
  if (!temp) return std::unexpected(std::move(temp.error()));
  CreatedProject out;
  Obtained obtained;
  if (const auto* archive = std::get_if<Archive>(&chain->end)) {
    obtained.archive = archive->path;
  } else {
    // std::get cannot throw here: the chain's loop runs until `current` is no LocalTemplate, and
    // Archive was handled above.
    auto fetched = fetch_template_package(context, std::get<Package>(chain->end), temp->path(),
                                          options, out.warnings);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    obtained = std::move(*fetched);
  }
  // 6-7. Inspected, and a template.
  auto inspection = inspect_package_zip(obtained.archive, obtained.expected, false);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  for (const auto& w : inspection->warnings) out.warnings.push_back(display_reason(w));
  // Reasons refuse the archive, whereas warnings travel on in the result.
  if (!inspection->reasons.empty()) {
    return std::unexpected(
        KivError::Invalid{obtained.archive.string(), std::move(inspection->reasons)});
  }
  // Refers into `inspection`, which must stay alive until the name and version are copied at the
  // end.
  const PackageManifest& package = *inspection->manifest;
  if (!is_template_manifest(package)) {
    return std::unexpected(KivError::Refused{fmt::format(
        "{} {} is not a template package (kivType: template)", package.name, package.version)});
  }
  // 8. Each template may not target a Unity below its base's.
  std::optional<std::string> current = package.unity;
  // Runs from the link nearest the package up to the requested one. With a package at 2022.3, a
  // base at 6000.0 passes and becomes `current`, so a requested template at 2022.3 is then
  // refused. A link without `unity` leaves `current` as it was.
  for (auto link = chain->links.rbegin(); link != chain->links.rend(); ++link) {
    const auto& d = link->definition;
    if (d.unity && current) {
      const auto mine = parse_unity_version(*d.unity);
      const auto below = parse_unity_version(*current);
      if (!mine || !below) {
        return std::unexpected(
            KivError::Refused{fmt::format("{}: `unity` is not a Unity version", d.id)});
      }
      if (!meets_unity_requirement(*mine, *below, std::nullopt)) {
        return std::unexpected(
            KivError::Refused{fmt::format("template {} targets Unity {}, below its base's {}", d.id,
                                          mine->display(), below->display())});
      }
    }
    if (d.unity) current = d.unity;
  }
  // 9-12. The project.
  {
    std::error_code ec;
    // An existing empty target is no error here.
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(io_error(target, ec));
  }
  if (auto r = extract_package_zip(obtained.archive, target); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // These two describe the template package, not the project made from it.
  for (const auto* name : {"package.json", "package.json.meta"}) {
    if (auto r = force_remove_file(target / name); !r) return std::unexpected(std::move(r.error()));
  }
  auto project = open_unity_project(target);
  if (!project) return std::unexpected(std::move(project.error()));
  // 13. The editor version asked for.
  if (options.unity) {
    const auto v = parse_unity_version(*options.unity);
    // A version that parses but has no release part, such as 6000.5, is refused, since the project
    // file needs the exact editor.
    if (!v || !v->release) {
      return std::unexpected(KivError::Refused{
          fmt::format("--unity {} is not a full editor version like 6000.5.9f1", *options.unity)});
    }
    if (auto r = write_file_atomic(target / kProjectVersionFile,
                                   render_project_version(EditorVersion{*options.unity, {}}));
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // 14-16. The chain laid on top, its base first, so that the requested template wins.
  auto manifest = load_project_manifest(*project);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // If the base asks for x at ^1 and the requested template for x at ^2, the second set replaces
  // the first and ^2 is saved.
  for (auto link = chain->links.rbegin(); link != chain->links.rend(); ++link) {
    const auto& d = link->definition;
    for (const auto& [name, range] : d.kiv_dependencies) {
      manifest->dependencies.set(name, DependencyRequest{range});
    }
    for (const auto& r : d.repositories) {
      // A repository already in the manifest keeps its place, so a URL shared by several links is
      // added once.
      const bool there = std::ranges::any_of(
          manifest->repositories, [&](const std::string& e) { return is_same_text(e, r); });
      if (!there) manifest->repositories.push_back(r);
    }
    auto paths = resolve_unity_packages(d, link->folder);
    if (!paths) return std::unexpected(std::move(paths.error()));
    for (const auto& p : *paths) {
      // Made inside the loop, so that a template without Unity package files leaves no KivImport
      // folder behind.
      const fs::path imports = target / "KivImport";
      std::error_code ec;
      fs::create_directories(imports, ec);
      if (ec) return std::unexpected(io_error(imports, ec));
      const fs::path destination = imports / p.filename();
      // Subfolders are dropped from the name, so files of two links can meet here; the later link,
      // nearer to the requested template, wins.
      fs::copy_file(p, destination, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(io_error(p, ec));
      out.imports.push_back(destination);
    }
  }
  // A lock brought by the archive predates the dependencies just added, so it is emptied rather
  // than saved beside a changed set.
  manifest->locked = {};
  if (auto r = save_project_manifest(*project, *manifest); !r) {
    return std::unexpected(std::move(r.error()));
  }
  out.project = *project;
  out.package_name = package.name;
  out.package_version = package.version;
  for (const auto& l : chain->links) out.chain.push_back(l.definition.id);
  return out;
}

}  // namespace kiv
