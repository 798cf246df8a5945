/*
 * Works out what a project should hold from its manifest, its lock and the repositories' listings.
 * resolve_project_install gathers the listings and hands them to plan_from_listings, which
 * resolves the requests first and then derives the warnings, the unapproved sources and the
 * supplying repositories from the result. The finished plan is what preview_install_plan compares
 * with the project.
 */
#include "kiv-core/install/install_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/trust/trust_tier.hpp"

namespace kiv {

std::expected<InstallPlan, KivError> resolve_project_install(const KivContext& context,
                                                             const UnityProject& project,
                                                             const ProjectManifest& manifest,
                                                             ResolveOptions options) {
  return plan_from_listings(context, project, manifest, std::move(options),
                            collect_listings(context, manifest.repositories));
}

std::expected<InstallPlan, KivError> plan_from_listings(const KivContext& context,
                                                        const UnityProject& project,
                                                        const ProjectManifest& manifest,
                                                        ResolveOptions options,
                                                        CollectedListings collected) {
  if (!options.unity_version) {
    auto editor = read_editor_version(project);
    if (!editor) return std::unexpected(std::move(editor.error()));
    // A project without an editor version still resolves, with unity_version left unset; only a
    // failed read stops the plan.
    if (*editor) options.unity_version = parse_editor_version(**editor);
  }
  auto resolution = resolve_dependencies(requested_dependencies(manifest), collected.index,
                                         manifest.locked, options);
  if (!resolution) return std::unexpected(std::move(resolution.error()));

  InstallPlan plan;
  plan.warnings = std::move(collected.warnings);
  for (const auto& w : resolution->warnings) plan.warnings.push_back(w);
  for (const auto& choice : resolution->repository_choices) {
    const ResolvedPackage* chosen = resolution->find(choice.name);
    plan.warnings.push_back(fmt::format("{} is offered by {}; using {}", choice.name,
                                        fmt::join(choice.repositories, ", "),
                                        chosen && chosen->source ? chosen->source->url : ""));
  }
  for (const auto& p : resolution->packages) {
    // An unapproved source does not fail the plan. install_into_project does not look at this
    // list, so approval has to be settled before it is called.
    if (auto details = check_approval(p, context.config.approvals, context.builtin_key)) {
      plan.unapproved.push_back(std::move(*details));
    }
  }
  for (const auto& listing : collected.listings) {
    const auto& url = listing.source.url;
    const bool supplies = std::ranges::any_of(resolution->packages, [&](const ResolvedPackage& p) {
      return p.source && p.source->url == url;
    });
    // With listings A, B, C and packages supplied by C and A only, A and then C are recorded. When
    // two listings share a URL, the ETag of the first one stays.
    if (supplies && !plan.repositories.contains(url)) plan.repositories.set(url, listing.etag);
  }
  // Moved last, because the loops above still read the resolution and the listings.
  plan.resolution = std::move(*resolution);
  plan.listings = std::move(collected.listings);
  return plan;
}

InstallDiff preview_install_plan(const InstallPlan& plan, const UnityProject& project,
                                 const ProjectManifest& manifest) {
  // manifest.locked must still be the lock from before the install, since the names to remove are
  // those it holds and the plan lacks; install_into_project replaces it near its end.
  return compare_with_installed(project, plan.resolution, manifest.locked);
}

}  // namespace kiv
