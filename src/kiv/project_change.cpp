/*
 * Turns one request to add, remove, upgrade, resolve or repair packages of a Unity project into a
 * changed manifest plus install options, and hands both to the operation runner. The command
 * parses its arguments first and then queues change_project, which opens the project, loads the
 * state, records approvals and calls prepare. Preparing yields either the runner's input or a
 * finished answer, such as a choice between repositories, which ends the request before the runner
 * starts. A repair wraps the runner in one more stage: the old package folders move aside during
 * the run and are brought back or removed according to its outcome.
 */
#include "kiv/project_change.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/install/repair_record.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/semver/version_range.hpp"
#include "kiv/approvals.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/listing_refresh.hpp"
#include "kiv/offered_versions.hpp"
#include "kiv/operation_runner.hpp"
#include "kiv/project_turn.hpp"
#include "platform/error/context_error.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::text::trim;

namespace {

// White space alone counts as absent, so a text field left empty behaves like a member that was
// not sent.
bool blank(const std::optional<std::string>& text) {
  return !text || trim(*text).empty();
}

// Ends each branch of read_change_op that reads fields. The results of the single reads are not
// looked at there; a failure among them comes out of reader.finish(), so an op is wrapped only
// when its members were accepted.
template <class Op>
std::expected<ChangeOp, json::JsonError> finish(json::RecordReader& reader, Op op) {
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return ChangeOp(std::move(op));
}

// The manifest and options an operation hands the runner, or an answer it gives at once.
struct Prepared {
  ::kiv::ProjectManifest manifest;
  InstallOptions options;
  // Set only by an add that is pinned to a repository; the other operations leave it empty.
  std::optional<LockRestore> restore;
  // The repositories' listings when preparing read them already.
  std::optional<::kiv::CollectedListings> listings;
};
using Preparation = std::variant<Prepared, ChangeOutcome>;

// Settles the repository first and the range second, because the version picked for a missing
// range depends on the pin. It edits only the manifest it was handed, and the lock is touched only
// when a repository is pinned.
std::expected<Preparation, std::string> prepare_add(const KivState& state,
                                                    ::kiv::ProjectManifest manifest,
                                                    const AddOp& op) {
  if (!::kiv::is_safe_package_name(op.name))
    return std::unexpected(fmt::format("`{}` is not a package name", op.name));
  // Either the request or the saved preference is enough to let pre-releases in.
  const bool prereleases = op.prerelease || state.prefs.prerelease;
  auto collected = ::kiv::collect_listings(state.context, manifest.repositories);
  const auto& index = collected.index;
  const auto offering = repositories_offering(index, op.name);

  std::optional<std::string> pinned;
  if (!blank(op.repository)) {
    for (const auto& url : offering) {
      // Keeps the URL as the listings hold it, not as the request wrote it, since the picker and
      // the lock entry below both use this value.
      if (::kiv::is_same_text(*op.repository, url)) {
        pinned = url;
        break;
      }
    }
    if (!pinned)
      return std::unexpected(fmt::format("{} does not offer {}", *op.repository, op.name));
  } else if (offering.size() >= 2 && !manifest.locked.contains(op.name)) {
    // With two or more sources and no lock entry the user has to choose, so this is an outcome and
    // not an error. A package offered by two repositories but already locked goes on without the
    // question, and so does one with a single offer.
    return ChangeOutcome(ChooseRepository{op.name, offering});
  }

  std::string range;
  if (!blank(op.range)) {
    // A given range is checked for syntax only and kept as typed. Whether a listed version
    // satisfies it is not looked at here.
    if (!::kiv::parse_range(*op.range))
      return std::unexpected(fmt::format("`{}` is not a semver range", *op.range));
    range = *op.range;
  } else {
    // A package that nobody offers is refused at this point only because a version is needed for
    // the range. With a range in the request, the same package would go on to the runner.
    auto picked = pick_add_version(index, op.name, prereleases, pinned);
    if (!picked) return std::unexpected(fmt::format("no repository offers {}", op.name));
    range = std::move(*picked);
  }
  manifest.dependencies.set(op.name, ::kiv::DependencyRequest{range});

  // The manifest is moved from here on, so the code below has to go through out.manifest.
  Prepared out{std::move(manifest), new_install_options(state, UpgradePolicy::keep()), {}, {}};
  if (pinned) {
    // The placeholder carries the pinned repository into the resolution, which chooses the
    // version afresh; the runner puts the old entry back before installing.
    const ::kiv::LockedPackage* previous = out.manifest.locked.find(op.name);
    // The old entry is copied before the set below, because previous points into the very
    // container that set changes. An empty optional inside the restore records that the package
    // had no lock entry at all.
    out.restore = LockRestore{op.name, previous ? std::optional(*previous) : std::nullopt};
    ::kiv::LockedPackage placeholder{"0.0.0", {}, std::nullopt};
    // The repository is written down only when it differs from the default index; for the default
    // one the field stays empty.
    if (!::kiv::is_same_text(*pinned, ::kiv::default_index_url(state.context)))
      placeholder.repository = *pinned;
    out.manifest.locked.set(op.name, std::move(placeholder));
    // Replaces the keep policy for this one package, so that 0.0.0 is not taken for a version to
    // hold on to. The other packages are not named by the upgrade.
    out.options.policy = UpgradePolicy::upgrade(op.name);
  }
  // Listed by name, so an add opens pre-releases for this package alone, whereas an upgrade sets
  // the general allow_prereleases switch.
  if (prereleases) out.options.prerelease_names.insert(op.name);
  // The name index refers into collected, so nothing may read it after this move.
  out.listings = std::move(collected);
  return out;
}

// Add has its own function because it alone reads listings and can answer early. A resolve matches
// none of the branches below and leaves with the manifest unchanged and the keep policy, which is
// all it needs.
std::expected<Preparation, std::string> prepare(const KivState& state,
                                                ::kiv::ProjectManifest manifest,
                                                const ChangeOp& op) {
  if (const auto* add = std::get_if<AddOp>(&op))
    return prepare_add(state, std::move(manifest), *add);
  Prepared out{std::move(manifest), new_install_options(state, UpgradePolicy::keep()), {}, {}};
  if (const auto* remove = std::get_if<RemoveOp>(&op)) {
    // The erase doubles as the check that the project asks for the package. Only the dependency
    // goes; the lock is not edited here.
    if (!out.manifest.dependencies.erase(remove->name))
      return std::unexpected(fmt::format("the project does not ask for {}", remove->name));
  } else if (const auto* upgrade = std::get_if<UpgradeOp>(&op)) {
    if (upgrade->name) {
      // Checked against the lock and not the dependencies, so a package that came in only because
      // another one needs it can be upgraded by name too.
      if (!out.manifest.locked.contains(*upgrade->name))
        return std::unexpected(fmt::format("{} is not installed in this project", *upgrade->name));
      out.options.policy = UpgradePolicy::upgrade(*upgrade->name);
    } else {
      out.options.policy = UpgradePolicy::upgrade_all();
    }
    // An upgrade request carries no pre-release choice of its own, so the saved preference
    // decides.
    out.options.allow_prereleases = state.prefs.prerelease;
  } else if (std::holds_alternative<RepairOp>(op)) {
    // Only the policy is chosen here; moving the old folders is left to repair().
    out.options.policy = UpgradePolicy::reinstall();
  }
  return out;
}

// A repair: every locked package comes again from its archive, its old folder set aside once
// the plan is approved and until the install has succeeded.
std::expected<ChangeOutcome, std::string> repair(platform::runtime::Runtime& runtime,
                                                 const KivState& state,
                                                 const ::kiv::UnityProject& project,
                                                 Prepared prepared) {
  // Filled on the job's thread; read here once the job has ended.
  auto aside = std::make_shared<std::optional<SetAside>>();
  // The runner calls this later on another thread, so it owns copies of the project and the
  // manifest and shares aside with this function. The manifest copy must be taken before
  // prepared.manifest is moved into the runner below.
  auto set_aside = [aside, project,
                    manifest = prepared.manifest]() -> std::expected<void, std::string> {
    auto moved = set_aside_for_repair(project, manifest);
    if (!moved) return std::unexpected(std::move(moved.error()));
    *aside = std::move(*moved);
    return {};
  };
  auto outcome =
      run_project_operation(runtime, std::move(prepared.options), std::move(prepared.manifest),
                            std::nullopt, state, project, std::nullopt, std::move(set_aside));
  // Empty when the runner never reached the callback or when the callback failed. In the second
  // case set_aside_for_repair has already tried to bring back what it moved, so nothing is left to
  // do here.
  if (!*aside) return outcome;
  // Any result but Applied brings the old folders back, whether it is an error or an outcome that
  // needs something from the user.
  if (!outcome || !std::holds_alternative<Applied>(*outcome)) {
    // A folder that could not come back keeps the record, for the next change to put it back.
    if (restore_set_aside(**aside)) ::kiv::drop_repair_record(project);
    return outcome;
  }
  // The folders go before the record. A run stopped between the two leaves a record behind, and
  // not old folders that no record mentions.
  clear_set_aside(**aside);
  ::kiv::drop_repair_record(project);
  return outcome;
}

std::expected<json::Value, std::string> change_project(const std::shared_ptr<AppState>& state,
                                                       AppHandle& app, const std::string& path,
                                                       const ChangeOp& op,
                                                       const std::vector<std::string>& approve) {
  auto project = ::kiv::open_unity_project(path);
  if (!project) return std::unexpected(project.error().message());
  const auto* add = std::get_if<AddOp>(&op);
  // Without a manifest of its own, a project that has a VPM manifest is turned away unless an add
  // explicitly asks to work alongside it. A project with its own manifest passes even if the VPM
  // one is there too, and one with neither starts from an empty manifest below.
  if (!::kiv::has_project_manifest(*project) && ::kiv::has_vpm_manifest(*project) &&
      !(add && add->alongside_vcc)) {
    return std::unexpected(std::string("this project was set up with VCC; migrate it first"));
  }
  auto loaded = load_kiv_state(state, &app, false);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Recorded before anything is prepared or run, so that keys sent along with a request can count
  // for that same request. Nothing here takes them back when a later step fails.
  if (auto recorded = record_approvals(loaded->context, approve); !recorded)
    return std::unexpected(std::move(recorded.error()));
  ::kiv::ProjectManifest manifest;
  if (::kiv::has_project_manifest(*project)) {
    auto read = ::kiv::load_project_manifest(*project);
    if (!read) return std::unexpected(read.error().message());
    manifest = std::move(*read);
  }
  auto prepared = prepare(*loaded, std::move(manifest), op);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto* early = std::get_if<ChangeOutcome>(&*prepared)) return to_json(*early);

  auto& runtime = app.runtime();
  auto& ready = std::get<Prepared>(*prepared);
  // The repair path passes on neither restore nor listings; prepare leaves both empty for that
  // operation.
  auto outcome = std::holds_alternative<RepairOp>(op)
                     ? repair(runtime, *loaded, *project, std::move(ready))
                     : run_project_operation(runtime, std::move(ready.options),
                                             std::move(ready.manifest), std::move(ready.restore),
                                             *loaded, *project, std::move(ready.listings));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (std::holds_alternative<Applied>(*outcome)) {
    // Editors attached on the session channel hear of their fresh updates; nobody waits.
    runtime.spawn([&app] { broadcast_updates(app); });
  }
  return to_json(*outcome);
}

}  // namespace

// The kind is read on its own first because it decides which fields are expected. For example
// {"kind":"add","name":"a.b"} gives an AddOp whose other members keep their defaults. Resolve and
// repair have no fields, so other members of their object are not looked at.
std::expected<ChangeOp, json::JsonError> read_change_op(const json::Value& v) {
  if (!v.is_object())
    return std::unexpected(json::invalid_type(v, "internally tagged enum ChangeOp"));
  const json::Value* kind = v.find("kind");
  if (kind == nullptr) return std::unexpected(json::error_at(v, "missing field `kind`"));
  auto tag = json::read_string(*kind);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (*tag == "add") {
    AddOp op;
    json::RecordReader reader(v, "struct variant ChangeOp::Add");
    reader.required("name", op.name);
    reader.field("range", op.range);
    reader.field("repository", op.repository);
    reader.field("prerelease", op.prerelease);
    reader.field("alongsideVcc", op.alongside_vcc);
    return finish(reader, std::move(op));
  }
  if (*tag == "remove") {
    RemoveOp op;
    json::RecordReader reader(v, "struct variant ChangeOp::Remove");
    reader.required("name", op.name);
    return finish(reader, std::move(op));
  }
  if (*tag == "upgrade") {
    UpgradeOp op;
    json::RecordReader reader(v, "struct variant ChangeOp::Upgrade");
    reader.field("name", op.name);
    return finish(reader, std::move(op));
  }
  if (*tag == "resolve") return ChangeOp(ResolveOp{});
  if (*tag == "repair") return ChangeOp(RepairOp{});
  return std::unexpected(
      json::unknown_variant(*kind, *tag, {"add", "remove", "upgrade", "resolve", "repair"}));
}

std::optional<std::string> pick_add_version(const ::kiv::PackageIndex& index, std::string_view name,
                                            bool allow_prerelease,
                                            const std::optional<std::string>& repository) {
  const ::kiv::Candidate* chosen = newest_offered(index, name, repository, !allow_prerelease);
  if (chosen == nullptr) return std::nullopt;
  const auto& version = chosen->listed->version;
  // For example 1.4.2 gives ^1.4.2, while 0.3.1 and 2.0.0-beta.1 are returned as they are, without
  // the caret.
  if (::kiv::is_prerelease(version) || version.parsed.major == 0) return version.text;
  return "^" + version.text;
}

std::expected<SetAside, std::string> set_aside_for_repair(const ::kiv::UnityProject& project,
                                                          const ::kiv::ProjectManifest& manifest) {
  const fs::path packages = ::kiv::packages_dir(project);
  const fs::path staging = packages / ".kiv";
  // A link here would send the old folders, and their later removal, out of the project.
  struct stat st {};
  // lstat reports on the link itself where stat would follow it and see a folder. A path that does
  // not exist passes this check and is created below.
  if (::lstat(staging.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format(
        "{} is not a folder (a link or a file); move it away before repairing", staging.string()));
  }
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec));

  std::vector<std::string> names;
  for (const auto& [name, _] : manifest.locked) {
    // A locked package without a folder has nothing to move and stays out of the record. The name
    // is checked first because it is about to be joined to a path, and a folder that cannot be
    // examined counts as absent.
    if (::kiv::is_safe_package_name(name) && fs::is_directory(packages / name, ec))
      names.push_back(name);
  }
  // On the disk before the first folder moves: a run stopped from here on leaves the next change
  // of the project what to bring back.
  if (auto recorded = ::kiv::record_repair(project, names); !recorded)
    return std::unexpected(recorded.error().message());
  SetAside moved;
  for (const auto& name : names) {
    const fs::path folder = packages / name;
    const fs::path target = staging / (std::string(::kiv::kRepairPrefix) + name);
    // One that cannot go (a mount inside) stays whole, and the move below refuses to replace it.
    (void)::kiv::remove_path(target);
    if (std::rename(folder.c_str(), target.c_str()) != 0) {
      // Saved at once, since the restore below makes system calls that can overwrite errno before
      // the message is built.
      const int err = errno;
      if (restore_set_aside(moved)) ::kiv::drop_repair_record(project);
      return std::unexpected(fmt::format("could not move {} aside: {}", folder.string(),
                                         platform::os_error_text(err)));
    }
    // Added only after its rename succeeded, so a restore handles just the folders that really
    // moved.
    moved.emplace_back(folder, target);
  }
  return moved;
}

bool restore_set_aside(const SetAside& pairs) {
  bool all = true;
  for (const auto& [folder, moved] : pairs) {
    struct stat st {};
    // Whatever stands at the old place wins, even a broken link, which lstat still finds. The old
    // copy then stays under .kiv and the pair does not count as a failure.
    if (::lstat(folder.c_str(), &st) == 0) continue;
    // One failure does not end the loop, so as many folders as possible come back.
    if (std::rename(moved.c_str(), folder.c_str()) != 0) all = false;
  }
  return all;
}

void clear_set_aside(const SetAside& pairs) {
  for (const auto& [_, moved] : pairs) (void)::kiv::remove_path(moved);
}

// Everything is parsed before the work is queued, so a malformed request fails at once and does
// not wait for its turn.
void kiv_project_change_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  auto member = call.args().record("op");
  if (!member) return call.fail(member.error());
  auto op = read_change_op(**member);
  if (!op) {
    return call.fail(
        fmt::format("invalid args `op` for command `{}`: {}", call.name(), op.error().message));
  }
  auto approve = call.args().optional_text_list("approve");
  if (!approve) return call.fail(approve.error());
  AppHandle& app = call.app();
  run_in_project_turn(call, *state,
                      [state, &app, path = std::move(*path), op = std::move(*op),
                       keys = approve->value_or(std::vector<std::string>{})] {
                        return change_project(state, app, path, op, keys);
                      });
}

}  // namespace orvane::kiv
