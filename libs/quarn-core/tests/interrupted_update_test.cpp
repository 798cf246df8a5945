// Updates and repairs stopped part-way, at every call that changes the folder: killed, failed by
// the disk, refused by the CDN, or left by a server that went away. Whatever stops them, the
// folder holds the version its state names, or the state says that a run was putting a new one in
// place; and the next run brings it to the new version exactly.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "content_fixture.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/types/multihash.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::read_file;
using orvane::testing::write_file;
using test::content;
using test::Harness;
using test::Tree;

constexpr std::uint32_t kChunk = 64 * 1024;

// Every kind of change an update makes: a file kept, moved, patched, assembled again from
// chunks partly found in the old file, removed (with its folders), added; a file where the new
// version has a folder, and a folder where it has a file, whose file moves elsewhere; two
// folders that become files, each of the content the other's file held.
struct Versions {
  explicit Versions(bool folder_swaps = true) {
    if (folder_swaps) return;
    v1.erase("data");
    v1.erase("old/becomes-file/inner.txt");
    v1.erase("swap/one/x.bin");
    v1.erase("swap/two/y.bin");
    v2.erase("data/inside.txt");
    v2.erase("old/becomes-file");
    v2.erase("kept/inner.txt");
    v2.erase("swap/one");
    v2.erase("swap/two");
  }
  const std::string moved = content(2 * kChunk + 11, 601);
  const std::string patched_old = content(3 * kChunk, 602);
  const std::string patched_new =
      patched_old.substr(0, kChunk) + content(7000, 603) + patched_old.substr(2 * kChunk);
  const std::string changed_old = content(4 * kChunk, 604);
  const std::string changed_new = changed_old.substr(0, 2 * kChunk) + content(2 * kChunk, 605);
  Tree v1 = {
      {"keep.txt", {"the same in both", false}},
      {"a/move-me.bin", {moved, false}},
      {"b/patched.dat", {patched_old, false}},
      {"d/changed.bin", {changed_old, false}},
      {"bin/game.x86_64", {content(kChunk + 5, 606), true}},
      {"c/removed.txt", {"gone in 2.0.0", false}},
      {"c/deep/gone.txt", {"gone too", false}},
      {"data", {"a file where 2.0.0 has a folder", false}},
      {"old/becomes-file/inner.txt", {"a folder where 2.0.0 has a file", false}},
      {"swap/one/x.bin", {content(3000, 608), false}},
      {"swap/two/y.bin", {content(3000, 609), false}},
  };
  Tree v2 = {
      {"keep.txt", {"the same in both", false}},
      {"z/moved.bin", {moved, false}},
      {"b/patched.dat", {patched_new, false}},
      {"d/changed.bin", {changed_new, false}},
      {"bin/game.x86_64", {content(kChunk + 9, 607), true}},
      {"new/file.txt", {"new in 2.0.0", false}},
      {"data/inside.txt", {"in the folder that was a file", false}},
      {"old/becomes-file", {"a file that was a folder", false}},
      {"kept/inner.txt", {"a folder where 2.0.0 has a file", false}},
      {"swap/one", {content(3000, 609), false}},
      {"swap/two", {content(3000, 608), false}},
  };
};

// A file's bytes told short, so that a failure shows which files differ.
std::string summary(const std::string& bytes) {
  return fmt::format("{} bytes, {}", bytes.size(), Multihash::of(std::string_view(bytes)).text());
}

// The files of the folder and what they hold, the engine's own left out.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file()) continue;
    const std::string rel = it->path().lexically_relative(dir).string();
    const std::string name = it->path().filename().string();
    if (rel == engine_files::kStateFile || engine_files::is_state_temp(rel) ||
        name.ends_with(engine_files::kPartSuffix) || name.ends_with(engine_files::kAsideSuffix)) {
      continue;
    }
    out[rel] = summary(read_file(it->path()));
  }
  return out;
}

std::map<std::string, std::string> files_of(const Tree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : tree) out[path] = summary(f.content);
  return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// quarn-install run on the folder with the fault points loaded: `calls` counted, and at the
// `at`-th one `action` (0: none, only counting); with `no_links`, as on a file system without
// hard links; `more` added to the library's settings.
struct ToolRun {
  orvane::testing::ProcessResult result;
  long counted = -1;  // when it ended normally
  bool reached = false;  // the `at`-th call came
};
ToolRun run_tool(const Harness& h, const std::string& calls, long at, const std::string& action,
                 bool no_links = false, const std::map<std::string, std::string>& more = {}) {
  orvane::testing::TempDir scratch;
  const fs::path count = scratch / "count";
  const fs::path mark = scratch / "mark";
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"LD_PRELOAD", FAULT_POINTS_PATH},
      {"FAULT_POINTS_UNDER", h.dir().string()},
      {"FAULT_POINTS_CALLS", calls},
      {"FAULT_POINTS_COUNT", count.string()},
  };
  if (at > 0) {
    env["FAULT_POINTS_AT"] = std::to_string(at);
    env["FAULT_POINTS_DO"] = action;
    env["FAULT_POINTS_MARK"] = mark.string();
  }
  if (no_links) env["FAULT_POINTS_NO_LINKS"] = std::to_string(EPERM);
  env.insert(more.begin(), more.end());
  const std::vector<std::string> argv = {QUARN_INSTALL_PATH, "--manifest-url",
                                         h.fake->base_url() + "/version.json", "--dir",
                                         h.dir().string()};
  ToolRun out;
  out.result = orvane::testing::run_process(argv, env, std::nullopt, 120s);
  if (fs::exists(count)) out.counted = std::stol(read_file(count));
  out.reached = fs::exists(mark);
  return out;
}

// What a stopped run may leave: the files it found, under the state it found; the files of the
// version it installs, under a state that names that version; or a state that says a run was
// putting `to` in place (whatever the files).
void expect_sound(const Harness& h, const std::map<std::string, std::string>& before,
                  const std::string& state_before, const std::map<std::string, std::string>& after,
                  const std::string& to) {
  const auto state = read_install_state(h.installation());
  ASSERT_TRUE(state) << "the folder lost its state file";
  if (state->unfinished) {
    EXPECT_EQ(state->unfinished->from, "1.0.0");
    EXPECT_EQ(state->unfinished->to, to);
    EXPECT_EQ(state->version, "1.0.0") << "the state still names what was installed";
    return;
  }
  const auto now = files_in(h.dir());
  if (now == after && state->version == to) return;  // it had finished
  EXPECT_EQ(now, before) << "the state names a version over files of neither";
  EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);
}

struct Scenario {
  const char* name;
  bool repair;
  bool no_links = false;  // the stale files a new file takes are moved at the swap, not linked
};

// Killed at each removal and each rename the run makes in the folder, one after another: after
// the first removal, after a rename, half-way through the changed files, right before the state
// names the new version.
TEST(InterruptedUpdate, AKillAtAnyChangeLeavesTheOldVersionOrAStateThatSaysSo) {
  for (const Scenario sc : {Scenario{"update", false}, Scenario{"repair", true},
                            Scenario{"update on a file system without hard links", false, true}}) {
    SCOPED_TRACE(sc.name);
    Harness h;
    const Versions v;
    auto p1 = test::publish(h.cdn_root.path(), v.v1, kChunk, std::nullopt, "1.0.0", "1001",
                            h.fake->base_url());
    h.version = "1.0.0";
    ASSERT_TRUE(h.run({p1.depot}));
    std::string to = "1.0.0";
    Tree target = v.v1;
    std::vector<LoadedDepot> depots = {p1.depot};
    if (sc.repair) {
      // Damaged: the game's program gone, one file changed; and a file of the player's added,
      // which the repair leaves.
      fs::remove(h.dir() / "bin/game.x86_64");
      write_file(h.dir() / "d/changed.bin", v.changed_old.substr(0, kChunk) + "damage");
      write_file(h.dir() / "stray.txt", "not of the game");
      target["stray.txt"] = {"not of the game", false};
    } else {
      auto p2 =
          test::publish(h.cdn_root.path(), v.v2, kChunk, v.v1, "2.0.0", "1001", h.fake->base_url());
      to = "2.0.0";
      target = v.v2;
      depots = {p2.depot};
    }
    const fs::path pristine = h.install_root / "pristine";
    copy_tree(h.dir(), pristine);
    const auto before = files_in(h.dir());
    const std::string state_before = read_file(h.dir() / engine_files::kStateFile);

    const ToolRun counting = run_tool(h, "remove,rename", 0, "", sc.no_links);
    ASSERT_EQ(counting.result.exit_code, 0) << counting.result.out << counting.result.err;
    ASSERT_EQ(files_in(h.dir()), files_of(target));
    const long points = counting.counted;
    ASSERT_GE(points, sc.repair ? 4 : 10) << "removals and renames of the run";

    for (long at = 1; at <= points; ++at) {
      SCOPED_TRACE(fmt::format("killed at change {} of {}", at, points));
      copy_tree(pristine, h.dir());
      const ToolRun killed = run_tool(h, "remove,rename", at, "kill", sc.no_links);
      ASSERT_EQ(killed.result.signal, SIGKILL) << killed.result.out << killed.result.err;
      expect_sound(h, before, state_before, files_of(target), to);
      if (::testing::Test::HasFailure()) break;
    }
    // And the folder of the last kill point comes out whole.
    h.version = to;
    auto r = h.run(depots);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(files_in(h.dir()), files_of(target));
    const auto state = read_install_state(h.installation());
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->unfinished);
    EXPECT_EQ(state->version, to);
  }
}

// 1.0.0 installed and 2.0.0 published, for quarn-install to update; the folder as it was is kept
// beside it, for each run to start from.
struct UpdateToRun {
  UpdateToRun() {
    p1 = test::publish(h.cdn_root.path(), v.v1, kChunk, std::nullopt, "1.0.0", "1001",
                       h.fake->base_url());
    h.version = "1.0.0";
    installed = h.run({p1.depot}).has_value();
    p2 = test::publish(h.cdn_root.path(), v.v2, kChunk, v.v1, "2.0.0", "1001", h.fake->base_url());
    copy_tree(h.dir(), pristine);
    before = files_in(h.dir());
    state_before = read_file(h.dir() / engine_files::kStateFile);
  }
  Harness h;
  const Versions v;
  bool installed = false;
  test::Published p1, p2;
  const fs::path pristine = h.install_root / "pristine";
  std::map<std::string, std::string> before;
  std::string state_before;
};

// Killed after the way was cleared for the new version's folders and before the swap, with the
// old version's file that stood where a folder goes set aside: the next run that goes back to the
// version the folder held takes that file from where it was set aside, fetching none of it, and
// leaves nothing of the stopped run behind.
TEST(InterruptedUpdate, AKillAfterTheWayWasClearedIsUndoneWithWhatWasSetAside) {
  UpdateToRun u;
  ASSERT_TRUE(u.installed);
  Harness& h = u.h;
  auto cleared = u.before;
  ASSERT_EQ(cleared.erase("data"), 1u);
  std::set<std::string> its_chunks;
  for (const auto& f : u.p1.depot.manifest.files) {
    if (f.path != "data") continue;
    for (const auto& c : f.chunks) its_chunks.insert(format_chunk_path("1001", c));
  }
  ASSERT_FALSE(its_chunks.empty());

  const ToolRun counting = run_tool(h, "remove,rename", 0, "");
  ASSERT_EQ(counting.result.exit_code, 0) << counting.result.out << counting.result.err;
  int undone = 0;
  for (long at = 1; at <= counting.counted; ++at) {
    SCOPED_TRACE(fmt::format("killed at change {} of {}", at, counting.counted));
    copy_tree(u.pristine, h.dir());
    const ToolRun killed = run_tool(h, "remove,rename", at, "kill");
    ASSERT_EQ(killed.result.signal, SIGKILL) << killed.result.out << killed.result.err;
    const auto state = read_install_state(h.installation());
    ASSERT_TRUE(state);
    if (!state->unfinished || files_in(h.dir()) != cleared) continue;
    ++undone;
    const std::size_t asked = h.object_requests('c').size();
    h.version = "1.0.0";
    auto r = h.run({u.p1.depot});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(files_in(h.dir()), files_of(u.v.v1));
    const auto requests = h.object_requests('c');
    for (std::size_t i = asked; i < requests.size(); ++i)
      EXPECT_FALSE(its_chunks.contains(requests[i])) << "fetched again: " << requests[i];
    EXPECT_FALSE(fs::exists(h.dir() / engine_files::kAsideFolder));
    EXPECT_FALSE(read_install_state(h.installation())->unfinished);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(undone, 0) << "no kill fell between the clearing and the swap";
}

// The disk fails under the run: full from one write on, one write, one rename or one open that
// fails with an I/O error, one flush. The version installed before stays whole (or the state says
// the swap was under way), and the run names the disk, not the download.
TEST(InterruptedUpdate, DiskFailuresLeaveTheOldVersionOrAStateThatSaysSo) {
  UpdateToRun u;
  ASSERT_TRUE(u.installed);
  Harness& h = u.h;
  const Versions& v = u.v;
  const fs::path& pristine = u.pristine;
  const auto& before = u.before;
  const std::string& state_before = u.state_before;

  struct Fault {
    const char* calls;
    const char* action;
  };
  for (const Fault f : {Fault{"write", "errno:28"}, Fault{"write", "errno-once:28"},
                        Fault{"write", "errno-once:5"}, Fault{"rename", "errno-once:5"},
                        Fault{"open", "errno-once:5"}, Fault{"flush", "errno-once:5"}}) {
    copy_tree(pristine, h.dir());
    const long points = run_tool(h, f.calls, 0, "").counted;
    ASSERT_GT(points, 0) << f.calls;
    // The first, some in between, the last.
    std::set<long> at = {1, std::max(1L, points / 3), std::max(1L, points / 2),
                         std::max(1L, 2 * points / 3), points};
    for (const long k : at) {
      SCOPED_TRACE(fmt::format("{} {} at call {} of {}", f.calls, f.action, k, points));
      copy_tree(pristine, h.dir());
      const ToolRun failed = run_tool(h, f.calls, k, f.action);
      ASSERT_NE(failed.result.signal, SIGKILL);
      expect_sound(h, before, state_before, files_of(v.v2), "2.0.0");
      const std::string& out = failed.result.out;
      if (failed.result.exit_code != 0) {
        EXPECT_EQ(out.find("download failures"), std::string::npos)
            << "a disk error told as a download's: " << out;
        // One write refused as full on a disk with room: no shortfall the figures deny.
        if (std::string_view(f.action) == "errno-once:28") {
          EXPECT_NE(out.find("the disk refused a write as full, although"), std::string::npos)
              << failed.result.err << out;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  // A run on the last folder completes it.
  h.version = "2.0.0";
  ASSERT_TRUE(h.run({u.p2.depot}));
  EXPECT_EQ(files_in(h.dir()), files_of(v.v2));
}

// The library's model of a FUSE disk, where only a flush of a file or a folder reaches the disk
// and syncfs reaches nothing: what a power cut would lose is written to `report`.
std::map<std::string, std::string> on_a_fuse_disk(const fs::path& report) {
  return {{"FAULT_POINTS_DURABLE", report.string()},
          {"FAULT_POINTS_COMMIT", std::string(engine_files::kStateFile)}};
}

// What the model found a power cut would lose; empty when nothing.
std::string would_lose(const fs::path& report) {
  return fs::exists(report) ? read_file(report) : std::string();
}

// On a disk where only a flush of a file or folder reaches the disk (a FUSE disk), a run that
// answers success has everything it changed there: each part file flushed before its rename,
// every file and folder it changed before the state names the new version, the folder after it.
TEST(InterruptedUpdate, EverythingARunChangedIsOnTheDiskBeforeItsStateNamesIt) {
  struct Row {
    const char* name;
    bool update;
    bool no_links;
  };
  for (const Row row : {Row{"a first install", false, false}, Row{"an update", true, false},
                        Row{"an update without hard links", true, true}}) {
    SCOPED_TRACE(row.name);
    Harness h;
    const Versions v;
    if (row.update) {
      auto p1 = test::publish(h.cdn_root.path(), v.v1, kChunk, std::nullopt, "1.0.0", "1001",
                              h.fake->base_url());
      h.version = "1.0.0";
      ASSERT_TRUE(h.run({p1.depot}));
    }
    test::publish(h.cdn_root.path(), v.v2, kChunk, row.update ? std::optional(v.v1) : std::nullopt,
                  "2.0.0", "1001", h.fake->base_url());
    orvane::testing::TempDir scratch;
    const fs::path report = scratch / "would-lose";
    const ToolRun run = run_tool(h, "", 0, "", row.no_links, on_a_fuse_disk(report));
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    EXPECT_EQ(files_in(h.dir()), files_of(v.v2));
    EXPECT_EQ(would_lose(report), "") << "a power cut after the run answered would lose these";
  }
}

// Before the swap the part files are flushed many at once, so that the disk's cache flush that
// each one waits for serves all of them, and so are the folders whose names the swap changes: on
// a FUSE disk, where every file and folder is flushed, the first kFlushJobs flushes of each kind
// wait until all of them are under way, and the run still ends with everything on the disk.
TEST(InterruptedUpdate, TheFlushesOfTheRunAreUnderWayTogether) {
  const struct {
    const char* calls;
    const char* path;  // of each file, from its number
    std::size_t size;  // of the first file
  } rows[] = {
      {"flush", "f/{}.bin", 1000},
      {"folder-flush", "d{}/f.bin", 2000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.calls);
    Harness h;
    Tree tree;
    for (unsigned i = 0; i < kFlushJobs + 8; ++i)
      tree[fmt::format(fmt::runtime(row.path), i)] = {content(row.size + i, 700 + i), false};
    test::publish(h.cdn_root.path(), tree, kChunk, std::nullopt, "1.0.0", "1001",
                  h.fake->base_url());
    orvane::testing::TempDir scratch;
    const fs::path report = scratch / "would-lose";
    auto env = on_a_fuse_disk(report);
    env["FAULT_POINTS_GATHER"] = std::to_string(kFlushJobs);
    const ToolRun run = run_tool(h, row.calls, 0, "", false, env);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    EXPECT_GE(run.counted, static_cast<long>(tree.size()));
    EXPECT_EQ(files_in(h.dir()), files_of(tree));
    EXPECT_EQ(would_lose(report), "");
  }
}

// Any flush the disk fails fails the run, which names the file or folder it was for and takes
// away a part file whose bytes the disk failed: the file system tells a failed write to one
// flush only, so a later run could not tell that those bytes never reached the disk. A run that
// answers success has everything on the disk.
TEST(InterruptedUpdate, AFlushTheDiskFailsFailsTheRunAndNamesItsFile) {
  UpdateToRun u;
  ASSERT_TRUE(u.installed);
  orvane::testing::TempDir scratch;
  const fs::path report = scratch / "would-lose";
  const long points = run_tool(u.h, "flush", 0, "", false, on_a_fuse_disk(report)).counted;
  ASSERT_GT(points, 3) << "flushes of the run";
  std::set<std::string> files;
  for (const auto& [path, f] : u.v.v2) files.insert((u.h.dir() / path).string());
  int named_files = 0;
  for (long k = 1; k <= points; ++k) {
    SCOPED_TRACE(fmt::format("flush {} of {} fails", k, points));
    copy_tree(u.pristine, u.h.dir());
    fs::remove(report);
    const ToolRun failed = run_tool(u.h, "flush", k, "errno-once:5", false, on_a_fuse_disk(report));
    ASSERT_TRUE(failed.reached);
    expect_sound(u.h, u.before, u.state_before, files_of(u.v.v2), "2.0.0");
    if (failed.result.exit_code == 0) {
      // Only a flush that a later one of the same folder made good.
      EXPECT_EQ(would_lose(report), "") << "a failed flush reported as success";
    } else {
      const std::string& out = failed.result.out;
      const std::string prefix = "result: io: " + u.h.dir().string();
      const auto at = out.find(prefix);
      ASSERT_NE(at, std::string::npos) << "the failure names no file of the folder: " << out;
      const std::string named = out.substr(at + 12, out.find(':', at + 12) - (at + 12));
      if (files.contains(named) && out.find("flushing its bytes") != std::string::npos) {
        ++named_files;
        EXPECT_FALSE(fs::exists(named + std::string(engine_files::kPartSuffix)))
            << "a part file whose flush failed was kept: " << out;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(named_files, 0) << "no flush of a file failed the run";
  // A run on the last folder completes it.
  u.h.version = "2.0.0";
  ASSERT_TRUE(u.h.run({u.p2.depot}));
  EXPECT_EQ(files_in(u.h.dir()), files_of(u.v.v2));
}

// A run that takes over the part files a stopped one left reads them as the disk holds them: it
// flushes each first, and one whose flush the disk fails (its bytes may never have reached it,
// whatever the page cache says) is fetched again, not taken.
TEST(InterruptedUpdate, APartFileIsTakenOverOnlyAsTheDiskHoldsIt) {
  UpdateToRun u;
  ASSERT_TRUE(u.installed);
  // One file the CDN refuses: the others are staged and left for the next run, the version
  // installed before kept.
  for (const auto& f : u.p2.depot.manifest.files) {
    if (f.path != "new/file.txt") continue;
    for (const auto& c : f.chunks)
      u.h.fake->always(format_chunk_path("1001", c), orvane::testing::CdnReply::status_only(503));
  }
  u.h.version = "2.0.0";
  const auto stopped = u.h.run({u.p2.depot});
  ASSERT_FALSE(stopped);
  ASSERT_EQ(stopped.error().kind(), ContentError::Kind::quarantined) << stopped.error().message();
  std::size_t parts = 0;
  for (const auto& e : fs::recursive_directory_iterator(u.h.dir()))
    parts += e.path().filename().string().ends_with(engine_files::kPartSuffix) ? 1 : 0;
  ASSERT_GT(parts, 1u) << "the stopped run left no part file";
  u.h.fake->mend_all();

  orvane::testing::TempDir scratch;
  const fs::path report = scratch / "would-lose";
  const ToolRun resumed = run_tool(u.h, "flush", 1, "errno-once:5", false, on_a_fuse_disk(report));
  ASSERT_TRUE(resumed.reached);
  EXPECT_EQ(resumed.result.exit_code, 0) << resumed.result.out << resumed.result.err;
  EXPECT_EQ(files_in(u.h.dir()), files_of(u.v.v2));
  EXPECT_EQ(would_lose(report), "") << "a part file whose bytes the disk lost was taken";
}

// A rename reaches the disk only with its folder. The first folder flush of an update is the one
// that puts the record of the swap under way on the disk: when it fails, the run ends before it
// changes any file. A later one that fails fails the run too, whatever it had changed.
TEST(InterruptedUpdate, AFailedFolderFlushFailsTheRunAndTheFirstStopsItBeforeAnyChange) {
  UpdateToRun u;
  ASSERT_TRUE(u.installed);
  const ToolRun counting = run_tool(u.h, "folder-flush", 0, "");
  ASSERT_EQ(counting.result.exit_code, 0) << counting.result.out << counting.result.err;
  ASSERT_GE(counting.counted, 2) << "the record's folder and the final state's";
  for (long k = 1; k <= counting.counted; ++k) {
    SCOPED_TRACE(fmt::format("folder flush {} of {} fails", k, counting.counted));
    copy_tree(u.pristine, u.h.dir());
    const ToolRun failed = run_tool(u.h, "folder-flush", k, "errno-once:5");
    ASSERT_TRUE(failed.reached);
    EXPECT_NE(failed.result.exit_code, 0) << "a failed folder flush reported as success";
    expect_sound(u.h, u.before, u.state_before, files_of(u.v.v2), "2.0.0");
    if (k == 1) {
      EXPECT_EQ(files_in(u.h.dir()), u.before) << "a file changed after the failure";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A game file that shares its inode with a file of the player's gets one of its own before the
// run changes its mode; that copy's name is on the disk only with its folder, so a flush of the
// folder the disk fails fails the run, naming the folder, as any other folder flush of the run.
TEST(InterruptedUpdate, AFailedFlushOfTheFolderOfAGameFileGivenItsOwnCopyFailsTheRun) {
  Harness h;
  const Tree v1 = {{"bin/run.sh", {content(kChunk + 40, 950), true}},
                   {"keep.txt", {"kept as it is", false}}};
  auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0", "1001",
                          h.fake->base_url());
  h.version = "1.0.0";
  ASSERT_TRUE(h.run({p1.depot}));
  // The player's own file, linked where the game has its program, without its mode.
  const fs::path mine = h.install_root / "mine";
  const fs::path linked = h.dir() / "bin/run.sh";
  const auto link_the_players_file = [&] {
    write_file(mine, v1.at("bin/run.sh").content);
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    fs::remove(linked);
    fs::create_hard_link(mine, linked);
  };
  link_the_players_file();
  const ToolRun counting = run_tool(h, "folder-flush", 0, "");
  ASSERT_EQ(counting.result.exit_code, 0) << counting.result.out << counting.result.err;
  ASSERT_GE(counting.counted, 1);
  bool met_its_folder = false;
  for (long k = 1; k <= counting.counted; ++k) {
    SCOPED_TRACE(fmt::format("folder flush {} of {} fails", k, counting.counted));
    link_the_players_file();
    const ToolRun failed = run_tool(h, "folder-flush", k, "errno-once:5");
    ASSERT_TRUE(failed.reached);
    EXPECT_NE(failed.result.exit_code, 0) << "a failed folder flush reported as success";
    const std::string named = (h.dir() / "bin").string() + ": flushing the folder to the disk failed";
    met_its_folder = met_its_folder || failed.result.out.find(named) != std::string::npos;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(met_its_folder) << "no failure named the copy's folder";
}

// A CDN that refuses every object ends the update with its files given up, the version installed
// before untouched: not a byte of it removed, moved or replaced. Only a file that stands where the
// new version needs a folder goes before the files are staged, and the state then says so.
TEST(InterruptedUpdate, ACdnThatFailsEveryRequestChangesNothingOfTheOldVersion) {
  for (const bool folder_swaps : {false, true}) {
    SCOPED_TRACE(folder_swaps ? "a file where a folder comes" : "files only");
    Harness h;
    const Versions v(folder_swaps);
    auto p1 = test::publish(h.cdn_root.path(), v.v1, kChunk, std::nullopt, "1.0.0");
    h.version = "1.0.0";
    ASSERT_TRUE(h.run({p1.depot}));
    auto p2 = test::publish(h.cdn_root.path(), v.v2, kChunk, v.v1, "2.0.0");
    const auto before = files_in(h.dir());
    const std::string state_before = read_file(h.dir() / engine_files::kStateFile);
    for (const auto& f : p2.depot.manifest.files) {
      for (const auto& c : f.chunks)
        h.fake->always(format_chunk_path("1001", c), orvane::testing::CdnReply::status_only(503));
    }
    for (const auto& p : p2.depot.patch->patches) {
      h.fake->always(format_delta_path("1001", p.delta_hash),
                     orvane::testing::CdnReply::status_only(503));
    }

    h.version = "2.0.0";
    auto r = h.run({p2.depot});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContentError::Kind::quarantined) << r.error().message();
    if (!folder_swaps) {
      EXPECT_EQ(files_in(h.dir()), before);
      EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);
    } else {
      auto expected = before;
      expected.erase("data");
      EXPECT_EQ(files_in(h.dir()), expected);
      const auto state = read_install_state(h.installation());
      ASSERT_TRUE(state);
      ASSERT_TRUE(state->unfinished);
      EXPECT_EQ(state->unfinished->operation, RunUnderWay::Operation::update);
      EXPECT_EQ(state->unfinished->from, "1.0.0");
      EXPECT_EQ(state->unfinished->to, "2.0.0");
    }

    h.fake->mend_all();
    ASSERT_TRUE(h.run({p2.depot}));
    EXPECT_EQ(files_in(h.dir()), files_of(v.v2));
    EXPECT_FALSE(read_install_state(h.installation())->unfinished);
  }
}

// A download server that goes away mid-update: the client's health says so while it retries,
// with when the next try comes, and once nothing has arrived for the run's limit the run ends
// with that cause, the version installed before whole and what was fetched kept.
TEST(InterruptedUpdate, AServerThatGoesAwayEndsTheRunWithThatCause) {
  Harness h;
  Tree v1, v2;
  for (int i = 0; i < 40; ++i) {
    v1[fmt::format("f{}.bin", i)] = {content(2 * kChunk, 700 + static_cast<std::uint32_t>(i)),
                                     false};
    v2[fmt::format("f{}.bin", i)] = {content(2 * kChunk, 800 + static_cast<std::uint32_t>(i)),
                                     false};
  }
  auto p1 = test::publish(h.cdn_root.path(), v1, kChunk, std::nullopt, "1.0.0");
  h.version = "1.0.0";
  ASSERT_TRUE(h.run({p1.depot}));
  auto p2 = test::publish(h.cdn_root.path(), v2, kChunk, std::nullopt, "2.0.0");
  const auto before = files_in(h.dir());
  const std::string state_before = read_file(h.dir() / engine_files::kStateFile);

  // Retries that never run out: only the run's own limit ends it.
  CdnTiming patient = test::fast_timing();
  patient.max_retries = 1000;
  patient.initial_backoff = 50ms;
  patient.max_backoff = 300ms;
  h.client = *CdnClient::create(h.fake->base_url(), 1 << 20, "orvane-launcher/test", patient);
  // Some chunks come, then the server stops answering, and then it is gone.
  h.fake->hold_after(10);
  // Long enough that a loaded machine looks at the client's health before the run ends.
  RunTuning tuning;
  tuning.stall_limit = 15s;
  h.version = "2.0.0";
  std::optional<std::expected<void, ContentError>> result;
  std::thread run([&] { result = h.run({p2.depot}, tuning); });
  ASSERT_TRUE(h.fake->wait_for("/depot/", 11, 60s));
  h.fake.reset();
  const auto health = h.client->health();
  EXPECT_TRUE(orvane::testing::eventually(
      [&] {
        const auto stall = health->stall();
        return stall && stall->next_try && !stall->last_error.empty();
      },
      60s))
      << "the client tells of its retries";
  run.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  const ContentError& e = result->error();
  ASSERT_EQ(e.kind(), ContentError::Kind::download_stalled) << e.message();
  EXPECT_EQ(e.stalled_seconds(), 15u);
  EXPECT_FALSE(e.last_error().empty());
  EXPECT_EQ(files_in(h.dir()), before);
  EXPECT_EQ(read_file(h.dir() / engine_files::kStateFile), state_before);
}

}  // namespace
}  // namespace quarn
