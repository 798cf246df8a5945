/*
 * Picks one version for each package a project needs, directly or through other packages, and
 * compares the result with what is installed. A Resolver serves one resolve_dependencies call: run
 * turns the requests into constraints and walks them breadth first in passes, each handing the
 * ranges it found to the next, until two passes in a row choose the same versions and every range
 * holds. Under a frozen lock, run_frozen walks once and takes what the lock pins. Both end in
 * finish, which builds the ResolvedSet and applies the Unity, client and UPM checks. Parsed ranges
 * and dependency lists are cached across passes.
 */
#include "kiv-core/resolver/resolver.hpp"

#include <algorithm>
#include <deque>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/project/embedded_packages.hpp"

namespace kiv {

namespace {

// Bounds the search: packages whose ranges pull each other's versions back and forth could repeat
// the same passes without end.
constexpr int kMaxPasses = 32;

KivError resolution(std::string message) {
  return KivError::Resolution{std::move(message)};
}

// Two constraints read as "the project asks for `^1.0.0`; a 2.0.0 asks for `~1.2.0`".
std::string join_constraints(const std::vector<const Constraint*>& cs) {
  std::string out;
  for (const Constraint* c : cs) {
    if (!out.empty()) out += "; ";
    out += display_constraint(*c);
  }
  return out;
}

// State of one call: parsed ranges shared by text, lock and repository positions by name.
class Resolver {
 public:
  // Index, options and lock are borrowed: lock_ holds views and pointers into the lock map, so all
  // three must outlive the resolver.
  Resolver(const PackageIndex& index, const OrderedMap<LockedPackage>& lock,
           const ResolveOptions& options)
      : index_(index), options_(options) {
    for (const auto& [name, entry] : lock) lock_.emplace(name, &entry);
    // Sources are ranked by address, not by URL, so a candidate must share the very IndexedSource
    // object listed in index.sources to get its rank.
    for (std::size_t i = 0; i < index.sources.size(); ++i) {
      repo_order_.emplace(index.sources[i].get(), i);
    }
  }

  std::expected<ResolvedSet, KivError> run(const OrderedMap<DependencyRequest>& requests);

 private:
  struct Chosen {
    std::string name;
    Candidate candidate;
    std::vector<std::string> dependency_names;
  };

  // One pass: constraints recorded per name, chosen packages in order.
  struct Pass {
    // A name gathers constraints before it is chosen, and may gain more afterwards; those late
    // ones are what make another pass necessary.
    std::unordered_map<std::string, std::vector<Constraint>> constraints;
    std::vector<Chosen> chosen;
    // Positions in `chosen` rather than pointers, because the vector reallocates as it grows. Both
    // must be updated together.
    std::unordered_map<std::string, std::size_t> chosen_index;
    std::vector<std::string> warnings;
    std::vector<RepositoryChoice> choices;

    // The pointer reaches into `chosen` and is good only until the next package is appended.
    const Chosen* find(const std::string& name) const {
      auto it = chosen_index.find(name);
      return it == chosen_index.end() ? nullptr : &chosen[it->second];
    }
  };

  struct Selection {
    Candidate candidate;
    std::vector<std::string> warnings;
    // Set only when the lock did not narrow the sources and more than one URL offers the package.
    std::optional<RepositoryChoice> choice;
  };

  // Parses each distinct text once. Text that does not parse leaves a null entry, which is cached
  // too, so callers must test for null before building a Constraint; later code dereferences the
  // range unchecked.
  std::shared_ptr<const VersionRange> range(const std::string& text) {
    auto [it, inserted] = ranges_.try_emplace(text);
    if (inserted) {
      if (auto r = parse_range(text))
        it->second = std::make_shared<const VersionRange>(std::move(*r));
    }
    return it->second;
  }

  // A version's requests, read from its listing once per resolve: every pass asks again.
  const OrderedMap<std::string>& requests_of(const ListedVersion& listed) {
    // Keyed by address, which works because the index keeps the listed versions alive for the
    // whole call. The returned reference stays valid while other entries are added, as
    // unordered_map does not move its elements.
    auto [it, inserted] = requests_.try_emplace(&listed);
    if (inserted) it->second = listed.kiv_dependencies();
    return it->second;
  }

  const LockedPackage* locked(const std::string& name) const {
    auto it = lock_.find(name);
    return it == lock_.end() ? nullptr : it->second;
  }

  // A source missing from the index ranks after all the known ones.
  std::size_t repo_position(const IndexedSource* r) const {
    auto it = repo_order_.find(r);
    return it == repo_order_.end() ? repo_order_.size() : it->second;
  }

  // The repository rule between two candidates of equal version: the built-in registry first,
  // then the earlier configured repository.
  bool repository_before(const Candidate& a, const Candidate& b) const {
    if (a.source->is_builtin != b.source->is_builtin) return a.source->is_builtin;
    return repo_position(a.source.get()) < repo_position(b.source.get());
  }
  // Version comparison falls back to the full text, so `1.0.0+b` beats `1.0.0+a` whatever their
  // repositories; the repository rule decides only between identical version texts.
  bool better(const Candidate& a, const Candidate& b) const {
    const auto c = a.listed->version <=> b.listed->version;
    if (c != 0) return c > 0;
    return repository_before(a, b);
  }

  // False under upgrade_all and for the names being upgraded. Frozen never gets here, since
  // run_frozen does not go through select_version.
  bool prefers_lock(const std::string& name) const {
    return options_.lock_policy == LockPolicy::prefer ||
           (options_.lock_policy == LockPolicy::upgrade && !options_.upgrade.contains(name));
  }

  std::expected<Selection, std::string> select_version(const std::string& name,
                                                       const std::vector<const Constraint*>& cs);
  std::expected<void, KivError> dependencies_of(const Chosen& chosen, Pass& pass,
                                                std::deque<std::string>* queue,
                                                std::vector<std::string>& names);
  std::expected<ResolvedSet, KivError> finish(Pass& pass);
  std::expected<ResolvedSet, KivError> run_frozen(std::vector<Constraint> requests);
  static std::string unsettled(const Pass& last, const Pass* before);

  const PackageIndex& index_;
  const ResolveOptions& options_;
  std::unordered_map<std::string_view, const LockedPackage*> lock_;
  std::unordered_map<const IndexedSource*, std::size_t> repo_order_;
  std::unordered_map<std::string, std::shared_ptr<const VersionRange>> ranges_;
  std::unordered_map<const ListedVersion*, OrderedMap<std::string>> requests_;
};

// Chooses in three steps: narrow the sources by the lock, keep the locked version if policy and
// ranges allow, else take the highest version that fits. The error is plain text, which lets run
// retry with fewer constraints before turning it into a KivError.
std::expected<Resolver::Selection, std::string> Resolver::select_version(
    const std::string& name, const std::vector<const Constraint*>& cs) {
  auto found = index_.packages.find(name);
  if (found == index_.packages.end() || found->second.empty()) {
    return std::unexpected(
        fmt::format("{} is not offered by any repository ({})", name, join_constraints(cs)));
  }
  const std::vector<Candidate>& all = found->second;
  Selection sel;

  // Which repository may supply the package.
  std::vector<const Candidate*> remaining;
  const LockedPackage* lock = locked(name);
  // Appends to `remaining`, so just one call may run per selection; a second would list candidates
  // twice.
  auto only = [&](auto keep) {
    for (const auto& c : all) {
      if (keep(c)) remaining.push_back(&c);
    }
  };
  bool restricted = false;
  // The lock picks the source even when its version is being upgraded, so an upgrade does not
  // switch repositories unnoticed. An entry without a repository stands for the built-in registry.
  // The test is whether the source offers the package at all, not the locked version; if it does
  // not, every source competes again.
  if (lock != nullptr && lock->repository) {
    const bool offered = std::any_of(all.begin(), all.end(), [&](const Candidate& c) {
      return c.source->url == *lock->repository;
    });
    if (offered) {
      only([&](const Candidate& c) { return c.source->url == *lock->repository; });
      restricted = true;
    }
  } else if (lock != nullptr) {
    const bool offered = std::any_of(all.begin(), all.end(),
                                     [](const Candidate& c) { return c.source->is_builtin; });
    if (offered) {
      only([](const Candidate& c) { return c.source->is_builtin; });
      restricted = true;
    }
  }
  if (!restricted) {
    only([](const Candidate&) { return true; });
    // Lists each URL once, in the order the candidates come; a package found at a single URL
    // leaves no choice to report.
    RepositoryChoice choice{name, {}};
    for (const auto& c : all) {
      const std::string& id = c.source->url;
      if (std::find(choice.repositories.begin(), choice.repositories.end(), id) ==
          choice.repositories.end()) {
        choice.repositories.push_back(id);
      }
    }
    if (choice.repositories.size() > 1) sel.choice = std::move(choice);
  }

  // Keep the locked version while every range still takes it.
  if (lock != nullptr && prefers_lock(name)) {
    // Matches on the exact version text, build metadata included. Several sources may list that
    // text, and the repository rule then picks one.
    const Candidate* best = nullptr;
    for (const Candidate* c : remaining) {
      if (c->listed->version.text != lock->version) continue;
      if (best == nullptr || repository_before(*c, *best)) best = c;
    }
    // The `true` lets a locked prerelease stay even when prereleases are not enabled for new
    // choices. If one range refuses the version, the lock is dropped for this package and the
    // normal search below runs.
    if (best != nullptr && std::all_of(cs.begin(), cs.end(), [&](const Constraint* k) {
          return range_matches(*k->range, best->listed->version, true);
        })) {
      // Yanked versions are skipped in the search below, so the lock is the one way to keep using
      // one; the warning tells the user why it is still there.
      if (best->listed->yanked) {
        const auto reason = best->listed->details().yanked_reason;
        sel.warnings.push_back(fmt::format("{} {} is yanked{}; it stays because the lock pins it",
                                           name, lock->version,
                                           reason ? fmt::format(" ({})", *reason) : ""));
      }
      sel.candidate = *best;
      return sel;
    }
  }

  // Enabled for everything or for single names. It affects this search only, not the locked
  // version above.
  const bool prerelease = options_.allow_prerelease || options_.prerelease_names.contains(name);
  const Candidate* best = nullptr;
  std::vector<const Candidate*> set_aside;
  for (const Candidate* c : remaining) {
    if (c->listed->yanked) continue;
    const bool fits = std::all_of(cs.begin(), cs.end(), [&](const Constraint* k) {
      return range_matches(*k->range, c->listed->version, prerelease);
    });
    if (!fits) continue;
    // Set aside after the range test, so that messages name only versions that would otherwise
    // have been usable.
    if (!c->listed->min_kiv_met) {
      set_aside.push_back(c);
      continue;
    }
    if (best == nullptr || better(*c, *best)) best = c;
  }
  if (best != nullptr) {
    // Only a version above the chosen one is worth a warning: with 1.4.0 chosen, a set-aside 2.0.0
    // is reported and a set-aside 1.3.0 is not.
    for (const Candidate* c : set_aside) {
      if (c->listed->version > best->listed->version) {
        sel.warnings.push_back(fmt::format("{} {} needs a newer kiv-core than {}; using {}", name,
                                           c->listed->version.text, kKivVersion,
                                           best->listed->version.text));
      }
    }
    sel.candidate = *best;
    return sel;
  }

  // From here on nothing fits, and the rest builds the message. The list covers every candidate
  // from the permitted sources, yanked ones included, sorted so that the same version from two
  // repositories ends up adjacent and unique can drop it.
  std::vector<const PackageVersion*> offered;
  for (const Candidate* c : remaining) offered.push_back(&c->listed->version);
  std::sort(offered.begin(), offered.end(),
            [](const PackageVersion* a, const PackageVersion* b) { return *a < *b; });
  offered.erase(
      std::unique(offered.begin(), offered.end(),
                  [](const PackageVersion* a, const PackageVersion* b) { return *a == *b; }),
      offered.end());
  std::vector<std::string_view> offered_texts, aside_texts;
  for (const PackageVersion* v : offered) offered_texts.push_back(v->text);
  for (const Candidate* c : set_aside) {
    const std::string_view t = c->listed->version.text;
    if (std::find(aside_texts.begin(), aside_texts.end(), t) == aside_texts.end()) {
      aside_texts.push_back(t);
    }
  }
  return std::unexpected(fmt::format(
      "no version of {} satisfies every range: {}. Offered: {}{}", name, join_constraints(cs),
      fmt::join(offered_texts, ", "),
      aside_texts.empty() ? std::string()
                          : fmt::format(" ({} need a newer kiv)", fmt::join(aside_texts, ", "))));
}

// Records a chosen package's own requests as constraints, queueing their names.
std::expected<void, KivError> Resolver::dependencies_of(const Chosen& chosen, Pass& pass,
                                                        std::deque<std::string>* queue,
                                                        std::vector<std::string>& names) {
  // Names go to `names` in listing order, and to the queue when there is one; run_frozen passes
  // null because it queues whole constraints itself. On a bad range the earlier constraints stay
  // recorded, which does no harm as both callers give up on the error.
  const ListedVersion& listed = *chosen.candidate.listed;
  for (const auto& [dep, text] : requests_of(listed)) {
    auto r = range(text);
    if (!r) {
      return std::unexpected(
          resolution(fmt::format("{} {} depends on {} `{}`, which is not a semver range",
                                 chosen.name, listed.version.text, dep, text)));
    }
    pass.constraints[dep].push_back(
        Constraint{dep, r, Requester{chosen.name, listed.version.text}});
    names.push_back(dep);
    if (queue != nullptr) queue->push_back(dep);
  }
  return {};
}

// Consumes the pass: its warnings and choices are moved out. Call it only on a pass whose ranges
// have been checked, since it does not compare versions with constraints again.
std::expected<ResolvedSet, KivError> Resolver::finish(Pass& pass) {
  ResolvedSet out;
  out.packages.reserve(pass.chosen.size());
  for (const Chosen& c : pass.chosen) {
    ResolvedPackage p{
        c.name, c.candidate.listed->version, c.candidate.source, c.candidate.listed, {}};
    // Records the version actually chosen for each dependency, not the range that was asked for.
    for (const auto& dep : c.dependency_names) {
      if (const Chosen* d = pass.find(dep))
        p.dependencies.set(dep, d->candidate.listed->version.text);
    }
    out.packages.push_back(std::move(p));
  }

  // Problems are collected over all packages and reported together, so the user sees every one in
  // a single run.
  std::vector<std::string> errors;
  for (const ResolvedPackage& p : out.packages) {
    const PackageManifest m = p.listed->manifest();
    if (options_.unity_version && m.unity) {
      // A requirement that does not parse is skipped rather than treated as a failure. With
      // allow_unity_mismatch the same text goes to the warnings instead.
      if (auto need = parse_unity_version(*m.unity);
          need && !meets_unity_requirement(*options_.unity_version, *need, m.unity_release)) {
        std::string shown = need->display();
        if (m.unity_release) shown += "." + *m.unity_release;
        std::string text = fmt::format("{} {} needs Unity {} or later; the project uses {}", p.name,
                                       p.version.text, shown, options_.unity_version->display());
        (options_.allow_unity_mismatch ? pass.warnings : errors).push_back(std::move(text));
      }
    }
    // A client mismatch only warns and never blocks the resolution.
    if (options_.client_version && m.pellix_version) {
      if (auto r = parse_range(*m.pellix_version);
          r && !range_matches(*r, *options_.client_version, true)) {
        pass.warnings.push_back(fmt::format("{} {} is built for Pellix `{}`; this client is {}",
                                            p.name, p.version.text, *m.pellix_version,
                                            options_.client_version->text));
      }
    }
    // The same package cannot be both embedded and pinned through UPM, so a pin on any name in
    // this set is an error.
    for (const auto& [upm, _] : m.dependencies) {
      if (pass.find(upm) != nullptr) {
        errors.push_back(
            fmt::format("{0} {1} pins {2} as a UPM dependency, but KIV installs {2} as an embedded "
                        "package; the "
                        "embedded package wins and the pin cannot be honoured",
                        p.name, p.version.text, upm));
      }
    }
  }
  if (!errors.empty()) {
    std::string message = fmt::format("{}", fmt::join(errors, "\n"));
    // Recognizes Unity errors by their wording, so the text formatted above must keep "needs
    // Unity" or the hint disappears.
    if (std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
          return e.find("needs Unity") != std::string::npos;
        })) {
      message += "\n(--allow-unity-mismatch turns the Unity check into a warning)";
    }
    return std::unexpected(resolution(std::move(message)));
  }
  out.warnings = std::move(pass.warnings);
  out.repository_choices = std::move(pass.choices);
  return out;
}

// Works on a queue of constraints rather than names, because each range must be tested against the
// pinned version. A package's dependencies are expanded only the first time it is met, which ends
// cycles: with a needing b and b needing a, the second request for a is checked and goes no
// further.
std::expected<ResolvedSet, KivError> Resolver::run_frozen(std::vector<Constraint> requests) {
  Pass pass;
  std::deque<Constraint> queue(std::make_move_iterator(requests.begin()),
                               std::make_move_iterator(requests.end()));
  while (!queue.empty()) {
    Constraint c = std::move(queue.front());
    queue.pop_front();
    const LockedPackage* lock = locked(c.target);
    if (lock == nullptr) {
      return std::unexpected(resolution(fmt::format(
          "{} ({} asks for `{}`) is not in the lock; run `kiv resolve` without --frozen", c.target,
          display_requester(c.requester), c.range->text)));
    }
    auto pins_error = [&] {
      return std::unexpected(
          resolution(fmt::format("the lock pins {} {} but {} asks for `{}`", c.target,
                                 lock->version, display_requester(c.requester), c.range->text)));
    };
    // Recorded here, on leaving the queue, so each constraint is counted once whether it came from
    // the project or a package.
    pass.constraints[c.target].push_back(c);
    if (const Chosen* done = pass.find(c.target)) {
      if (!range_matches(*c.range, done->candidate.listed->version, true)) return pins_error();
      continue;
    }
    // The locked version itself: from the repository the entry names, else from the built-in
    // registry when it lists that version, else from whichever repository lists it (the
    // repository rule decides between several).
    const Candidate* found = nullptr;
    const Candidate* elsewhere = nullptr;
    if (auto it = index_.packages.find(c.target); it != index_.packages.end()) {
      for (const auto& k : it->second) {
        // `elsewhere` remembers that the pinned version exists, but in another repository than the
        // entry names. It is used only for the error, never as a substitute, since frozen must
        // install what the lock says.
        if (k.listed->version.text != lock->version) continue;
        if (lock->repository && k.source->url != *lock->repository) {
          elsewhere = &k;
        } else if (found == nullptr || repository_before(k, *found)) {
          found = &k;
        }
      }
    }
    if (found == nullptr && elsewhere != nullptr) {
      return std::unexpected(resolution(fmt::format(
          "{} {} is locked to the repository `{}`, which does not offer it; run `kiv resolve` "
          "without --frozen",
          c.target, lock->version, *lock->repository)));
    }
    if (found == nullptr) {
      return std::unexpected(resolution(
          fmt::format("{} {} is locked but no repository offers it", c.target, lock->version)));
    }
    if (!range_matches(*c.range, found->listed->version, true)) return pins_error();
    if (found->listed->yanked) {
      pass.warnings.push_back(fmt::format("{} {} is yanked; it stays because the lock pins it",
                                          c.target, lock->version));
    }
    Chosen chosen{c.target, *found, {}};
    // A scratch pass receives the new constraints; writing them into `pass` would record them a
    // second time when they leave the queue.
    Pass deps;
    if (auto ok = dependencies_of(chosen, deps, nullptr, chosen.dependency_names); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    for (const auto& dep : chosen.dependency_names) {
      for (auto& k : deps.constraints[dep]) queue.push_back(std::move(k));
      // Emptied after the move so that a name listed twice could not queue moved-from constraints.
      deps.constraints[dep].clear();
    }
    // The index is taken before the push, when the size is still the position the new entry will
    // get.
    pass.chosen_index.emplace(c.target, pass.chosen.size());
    pass.chosen.push_back(std::move(chosen));
  }
  return finish(pass);
}

// Example: the project asks for a `^1.0.0` and b `^1.0.0`, a offers 1.2.5 and 1.4.0, and b asks
// for a `~1.2.0`. Pass 1 takes a 1.4.0 before b's range is known. Pass 2 carries that range over
// and takes 1.2.5. Pass 3 chooses the same again, and the set is finished. Even without a conflict
// it takes two passes, as the first has nothing to compare with.
std::expected<ResolvedSet, KivError> Resolver::run(const OrderedMap<DependencyRequest>& requests) {
  std::vector<Constraint> seeds;
  for (const auto& [name, request] : requests) {
    auto r = range(request.version);
    if (!r) {
      return std::unexpected(resolution(fmt::format(
          "the project asks for {} `{}`, which is not a semver range", name, request.version)));
    }
    seeds.push_back(Constraint{name, r, std::nullopt});
  }
  if (options_.lock_policy == LockPolicy::frozen) return run_frozen(std::move(seeds));

  std::optional<Pass> previous;
  std::optional<Pass> before_previous;  // to name what still moved when no pass settles
  for (int pass_number = 1; pass_number <= kMaxPasses; ++pass_number) {
    // Each pass starts over from the project's requests, so packages needed only by a version no
    // longer chosen drop out.
    Pass pass;
    std::deque<std::string> queue;
    for (const auto& c : seeds) {
      pass.constraints[c.target].push_back(c);
      queue.push_back(c.target);
    }
    while (!queue.empty()) {
      const std::string name = std::move(queue.front());
      queue.pop_front();
      // A name is queued once per request but chosen at its first turn; later requests only add
      // constraints, checked at the end of the pass.
      if (pass.find(name) != nullptr) continue;

      // These point into the pass's own vector, so no constraint may be added until select_version
      // is done; dependencies_of, which adds them, runs after it.
      std::vector<const Constraint*> now;
      for (const auto& c : pass.constraints[name]) now.push_back(&c);
      std::vector<const Constraint*> with_previous = now;
      if (previous) {
        if (auto it = previous->constraints.find(name); it != previous->constraints.end()) {
          for (const auto& c : it->second) {
            // The project's own ranges were seeded again and are already in `now`.
            if (!c.requester) continue;
            const Chosen* by = previous->find(c.requester->name);
            if (by == nullptr || by->candidate.listed->version.text != c.requester->version)
              continue;
            // Compared by name alone: if the requester was already chosen in this pass, perhaps at
            // another version, its current range replaces the old one.
            const bool asked_again = std::any_of(now.begin(), now.end(), [&](const Constraint* k) {
              return k->requester && k->requester->name == c.requester->name;
            });
            if (!asked_again) with_previous.push_back(&c);
          }
        }
      }
      auto sel = select_version(name, with_previous);
      // A carried range may come from a package that this pass will drop or move to another
      // version, so failing with it is not final. The second try uses only what has been asked so
      // far in this pass, and its failure ends the resolution.
      if (!sel && with_previous.size() > now.size()) sel = select_version(name, now);
      if (!sel) return std::unexpected(resolution(std::move(sel.error())));

      for (auto& w : sel->warnings) pass.warnings.push_back(std::move(w));
      if (sel->choice) pass.choices.push_back(std::move(*sel->choice));
      Chosen chosen{name, std::move(sel->candidate), {}};
      if (auto ok = dependencies_of(chosen, pass, &queue, chosen.dependency_names); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      pass.chosen_index.emplace(name, pass.chosen.size());
      pass.chosen.push_back(std::move(chosen));
    }

    // Needed besides `same`: the retry without carried ranges can repeat the same choices while
    // one of them still misses a range. Prereleases are allowed here because select_version
    // already ruled on them.
    bool consistent = true;
    for (const auto& [target, cs] : pass.constraints) {
      const Chosen* chosen = pass.find(target);
      for (const auto& c : cs) {
        consistent = consistent && chosen != nullptr &&
                     range_matches(*c.range, chosen->candidate.listed->version, true);
      }
      if (!consistent) break;
    }
    bool same = previous && previous->chosen.size() == pass.chosen.size();
    // Sizes are equal and names unique within a pass, so finding every earlier package at the same
    // version text proves the two sets equal.
    if (same) {
      for (const Chosen& p : previous->chosen) {
        const Chosen* now = pass.find(p.name);
        if (now == nullptr ||
            now->candidate.listed->version.text != p.candidate.listed->version.text) {
          same = false;
          break;
        }
      }
    }
    if (same && consistent) return finish(pass);
    // The order matters: the older pass must be saved before `previous` is overwritten.
    before_previous = std::move(previous);
    previous = std::move(pass);
  }
  return std::unexpected(
      resolution(unsettled(*previous, before_previous ? &*before_previous : nullptr)));
}

// The did-not-settle message, naming who pulls where: each package of the last pass whose version
// misses a range asked of it, or that moved since the pass before, with every range asked of it.
std::string Resolver::unsettled(const Pass& last, const Pass* before) {
  std::string out =
      "dependency resolution did not settle; the ranges may pull versions back and forth";
  std::vector<std::string> parts;
  for (const Chosen& chosen : last.chosen) {
    const auto asked = last.constraints.find(chosen.name);
    if (asked == last.constraints.end()) continue;
    const auto& version = chosen.candidate.listed->version;
    const bool missed =
        std::any_of(asked->second.begin(), asked->second.end(),
                    [&](const Constraint& c) { return !range_matches(*c.range, version, true); });
    // Without an earlier pass nothing counts as moved, and a package new in the last pass does
    // count.
    const Chosen* earlier = before ? before->find(chosen.name) : nullptr;
    const bool moved =
        before && (earlier == nullptr || earlier->candidate.listed->version.text != version.text);
    if (!missed && !moved) continue;
    std::vector<const Constraint*> cs;
    for (const auto& c : asked->second) cs.push_back(&c);
    parts.push_back(fmt::format("{} {} ({})", chosen.name, version.text, join_constraints(cs)));
  }
  if (!parts.empty()) out += fmt::format(": {}", fmt::join(parts, ", "));
  return out;
}

}  // namespace

std::string display_requester(const std::optional<Requester>& requester) {
  if (!requester) return "the project";
  return fmt::format("{} {}", requester->name, requester->version);
}

std::string display_constraint(const Constraint& c) {
  return fmt::format("{} asks for `{}`", display_requester(c.requester), c.range->text);
}

// Linear search; the pointer is valid only while `packages` is left unchanged.
const ResolvedPackage* ResolvedSet::find(std::string_view name) const {
  for (const auto& p : packages) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The arguments are needed only during the call: the result shares ownership of its sources and
// listed versions, so it may outlive the index.
std::expected<ResolvedSet, KivError> resolve_dependencies(
    const OrderedMap<DependencyRequest>& requests, const PackageIndex& index,
    const OrderedMap<LockedPackage>& lock, const ResolveOptions& options) {
  return Resolver(index, lock, options).run(requests);
}

// Anything absent or at a different version text goes to `install`. Removals come from the lock,
// so pass the lock as it was before this resolution is saved; one rewritten from `resolved` would
// give no removals.
InstallDiff compare_with_installed(const UnityProject& project, const ResolvedSet& resolved,
                                   const OrderedMap<LockedPackage>& lock) {
  InstallDiff diff;
  std::unordered_map<std::string_view, bool> resolved_names;
  for (const auto& p : resolved.packages) {
    resolved_names.emplace(p.name, true);
    const auto installed = read_embedded_package(project, p.name);
    auto& list = installed && installed->version == p.version.text ? diff.unchanged : diff.install;
    list.emplace_back(p.name, p.version.text);
  }
  // Only locked names are candidates for removal, so an embedded package that the lock does not
  // know is left out of the diff.
  for (const auto& [name, _] : lock) {
    if (!resolved_names.contains(name)) diff.remove.push_back(name);
  }
  return diff;
}

// Takes the same arguments in another order and forwards, so both overloads give the same diff.
InstallDiff compare_with_installed(const ResolvedSet& resolved,
                                   const OrderedMap<LockedPackage>& lock,
                                   const UnityProject& project) {
  return compare_with_installed(project, resolved, lock);
}

}  // namespace kiv
