/*
 * Carries a project change from a manifest to an installed result, or to a question for the user.
 * The options become resolver options, the resolver makes a plan, and the plan either stops at
 * sources that lack approval or goes on to the install. All of that runs in one blocking job on
 * copies of what the caller passed, while the caller waits for it. The outcome is a variant that
 * the JSON conversion turns into an object with a `status` member.
 */
#include "kiv/operation_runner.hpp"

#include <algorithm>

#include "kiv-core/install/install_plan.hpp"
#include "kiv-core/install/install_transaction.hpp"
#include "kiv-core/install/repair_record.hpp"
#include "kiv/json_values.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

// Each pair becomes an array of two texts, such as ["a", "1.0.0"], inside an outer array, so the
// order of the list and repeated names survive, which an object keyed by name would not give.
json::Value pairs_json(const NamedVersions& pairs) {
  json::Value out = json::Value::array();
  for (const auto& [name, version] : pairs) {
    json::Value pair = json::Value::array();
    pair.push(name);
    pair.push(version);
    out.push(std::move(pair));
  }
  return out;
}

// The items of a plan whose sources are not all approved, one per approval key.
std::expected<std::vector<ApprovalRow>, std::string> approval_items(
    const ::kiv::InstallPlan& plan) {
  // Several unapproved sources can share one approval key, and the user should be asked once for
  // it. The first row of a key stays in plan order and later ones are dropped. A source whose row
  // cannot be made fails the whole list, so no approval is asked for with an item left out.
  std::vector<ApprovalRow> items;
  for (const auto& source : plan.unapproved) {
    auto row = approval_row(source);
    if (!row) return std::unexpected(std::move(row.error()));
    const bool known =
        std::ranges::any_of(items, [&](const auto& item) { return item.key == row->key; });
    if (!known) items.push_back(std::move(*row));
  }
  return items;
}

// The report is taken by value so that its lists can be moved out; the plan is const, so its
// warnings are copied. Warnings from planning come before those from the install. Unchanged
// packages are passed on as a count only.
Applied applied_from(const ::kiv::InstallPlan& plan, ::kiv::InstallReport report) {
  Applied out;
  out.installed = std::move(report.installed);
  out.removed = std::move(report.removed);
  out.unchanged = report.unchanged.size();
  out.upm_set = std::move(report.upm_set);
  out.upm_removed = std::move(report.upm_removed);
  // Paths need not be valid UTF-8, while the answer ends up as JSON text, hence the lossy
  // conversion.
  for (const auto& path : report.legacy_removed)
    out.legacy_removed.push_back(platform::text::to_utf8_lossy(path.string()));
  out.warnings = plan.warnings;
  for (auto& w : report.warnings) out.warnings.push_back(std::move(w));
  return out;
}

}  // namespace

// Only the policy and the client version are filled in. Pre-releases stay off and the Unity
// version stays unset until a caller changes them on the returned value.
InstallOptions new_install_options(const KivState& state, UpgradePolicy policy) {
  InstallOptions out;
  out.policy = std::move(policy);
  out.pellix_version = state.pellix_version;
  return out;
}

::kiv::ResolveOptions to_resolve_options(const InstallOptions& options) {
  ::kiv::ResolveOptions out;
  // `keep` and `reinstall` resolve alike, since a reinstall differs only in the folders that are
  // missing on disk. The names count for `upgrade` alone; names set along with another kind are
  // ignored.
  switch (options.policy.kind) {
    case UpgradePolicy::Kind::keep:
    case UpgradePolicy::Kind::reinstall:
      out.lock_policy = ::kiv::LockPolicy::prefer;
      break;
    case UpgradePolicy::Kind::upgrade:
      out.lock_policy = ::kiv::LockPolicy::upgrade;
      out.upgrade = options.policy.names;
      break;
    case UpgradePolicy::Kind::upgrade_all:
      out.lock_policy = ::kiv::LockPolicy::upgrade_all;
      break;
  }
  out.allow_prerelease = options.allow_prereleases;
  out.prerelease_names = options.prerelease_names;
  out.unity_version = options.unity;
  out.allow_unity_mismatch = options.allow_unity_mismatch;
  out.client_version = options.pellix_version;
  return out;
}

// The reader picks the other members by `status`, so each branch sets its own group of them. The
// last branch takes what remains of the three alternatives: a fourth one added to ChangeOutcome
// without a branch here would make std::get throw.
json::Value to_json(const ChangeOutcome& outcome) {
  json::Value out = json::Value::object();
  if (const auto* ask = std::get_if<NeedsApproval>(&outcome)) {
    out.set("status", "needsApproval");
    json::Value items = json::Value::array();
    for (const auto& row : ask->items) items.push(to_json(row));
    out.set("items", std::move(items));
    out.set("install", pairs_json(ask->install));
  } else if (const auto* choose = std::get_if<ChooseRepository>(&outcome)) {
    out.set("status", "chooseRepository");
    out.set("name", choose->name);
    out.set("repositories", text_list(choose->repositories));
  } else {
    const auto& a = std::get<Applied>(outcome);
    out.set("status", "applied");
    out.set("installed", pairs_json(a.installed));
    out.set("removed", text_list(a.removed));
    out.set("unchanged", static_cast<std::uint64_t>(a.unchanged));
    out.set("upmSet", pairs_json(a.upm_set));
    out.set("upmRemoved", text_list(a.upm_removed));
    out.set("legacyRemoved", text_list(a.legacy_removed));
    out.set("warnings", text_list(a.warnings));
  }
  return out;
}

// Failures come in two layers: the outer one for a job that threw or never ran, the inner one for
// the work itself. Both end as plain text for the caller. Of `state` only the context is copied
// into the job.
std::expected<ChangeOutcome, std::string> run_project_operation(
    platform::runtime::Runtime& runtime, InstallOptions options, ::kiv::ProjectManifest manifest,
    std::optional<LockRestore> restore, const KivState& state, const ::kiv::UnityProject& project,
    std::optional<::kiv::CollectedListings> listings, BeforeInstall before_install) {
  // The job owns copies: the caller may drop its state while the job runs.
  auto ran = run_blocking_operation(
      runtime,
      [context = state.context, project, options = std::move(options),
       manifest = std::move(manifest), restore = std::move(restore), listings = std::move(listings),
       before_install =
           std::move(before_install)]() mutable -> std::expected<ChangeOutcome, std::string> {
        // What a repair stopped half-way left aside is settled before anything reads the
        // project's packages. Here, and not in the install's own settling of stopped changes:
        // a repair sets its folders aside after this point and before its install.
        if (auto settled = ::kiv::finish_stopped_repair(project); !settled)
          return std::unexpected(settled.error().message());
        // The manifest still holds the lock entry the caller put in, so the plan is made against
        // that one and not against the entry in `restore`. The listings are moved out of the job,
        // which is fine because the work runs once.
        auto plan =
            listings ? ::kiv::plan_from_listings(context, project, manifest,
                                                 to_resolve_options(options), std::move(*listings))
                     : ::kiv::resolve_project_install(context, project, manifest,
                                                      to_resolve_options(options));
        if (!plan) return std::unexpected(plan.error().message());
        // This return comes before the lock is restored, before `before_install` and before the
        // install. The preview lets the user see which versions the approval would bring in.
        if (!plan->unapproved.empty()) {
          auto items = approval_items(*plan);
          if (!items) return std::unexpected(std::move(items.error()));
          auto preview = ::kiv::preview_install_plan(*plan, project, manifest);
          return NeedsApproval{std::move(*items), std::move(preview.install)};
        }
        // The plan is settled by now, so changing the lock no longer alters what was resolved. If
        // the caller replaced a lock of 1.0.0 with 2.0.0, the plan was made against 2.0.0 and the
        // install is handed 1.0.0 as the earlier entry. An empty `previous` means the caller added
        // the entry, so it is erased.
        if (restore) {
          if (restore->previous) {
            manifest.locked.set(restore->name, *restore->previous);
          } else {
            manifest.locked.erase(restore->name);
          }
        }
        // An empty std::function tests false, and calling one would throw, so the default argument
        // simply skips this step.
        if (before_install) {
          if (auto ready = before_install(); !ready)
            return std::unexpected(std::move(ready.error()));
        }
        auto report = ::kiv::install_into_project(context, project, manifest, *plan);
        if (!report) return std::unexpected(report.error().message());
        return applied_from(*plan, std::move(*report));
      });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(*ran);
}

}  // namespace orvane::kiv
