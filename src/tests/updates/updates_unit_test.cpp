/*
 * Pins down the update code and the install engine beneath it: who may work in an install folder,
 * how versions rank, what progress and plans look like as JSON, what a failed run tells the
 * player, how runs are stopped, and what is cleaned up or loaded. Much of it compares whole JSON
 * strings or messages, so key order and exact wording are part of what is held fixed. Tests that
 * touch the disk work in a TempDir of their own, and those that need the app build a FakeApp. Each
 * test sets up its own state and shares only the small builders at the top.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "platform/json/serialize.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/run/installation.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"
#include "updates/app_progress_sink.hpp"
#include "updates/download_size.hpp"
#include "updates/install_outcome.hpp"
#include "updates/install_plan.hpp"
#include "updates/install_runs.hpp"
#include "updates/quarantine_message.hpp"
#include "updates/run_failure_message.hpp"
#include "updates/staged_files.hpp"
#include "updates/version_manifest_fetch.hpp"
#include "updates/version_order.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace updates = orvane::updates;
using orvane::testing::FakeApp;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

quarn::Multihash hash_of(std::string_view s) {
  return quarn::Multihash::of(s);
}

// Builds a one-chunk file: the chunk's hash is also the root hash, and the size is the length of
// the content, so "same" gives 4 bytes. An empty platform list means the file belongs to every
// platform.
quarn::ManifestFile file(std::string path, std::string_view content,
                         std::vector<quarn::Platform> platforms = {}) {
  quarn::ManifestFile f;
  f.path = std::move(path);
  f.root_hash = hash_of(content);
  f.size = content.size();
  f.platforms = std::move(platforms);
  f.chunks = {hash_of(content)};
  return f;
}

using orvane::testing::in_mount_namespace;
using orvane::testing::kNoNamespace;

}  // namespace

// Game One's folder bind-mounted where Game Two would be installed: two paths, one folder.
TEST(InstallDirClaims, ABindMountOfAGamesFolderIsThatFolder) {
  TempDir t;
  const fs::path one = t / "lib/one", two = t / "lib/two";
  fs::create_directories(one);
  fs::create_directories(two);
  write_file(one / "game.bin", "Game One's");
  orvane::state::LauncherState registry;
  const auto now = orvane::platform::time::now_utc();
  registry.installed_apps["one"] = {"Game One", one, "1.0.0", now, now};
  // The checks made inside the namespace are gathered as bits in the returned status and judged
  // outside it. A status of 5, for example, means that check 1 and check 4 both failed.
  const int status = in_mount_namespace([&] {
    // A system that refuses the bind mount cannot show the case at all, so this ends in a skip and
    // not in a failure.
    if (::mount(one.c_str(), two.c_str(), nullptr, MS_BIND, nullptr) != 0) return kNoNamespace;
    namespace apps = orvane::apps;
    int failed = 0;
    // The folder two/sub is never created, so the lookup also has to cope with a path that does
    // not exist yet below the mount.
    for (const fs::path& dir : {two, two / "sub"}) {
      const auto holder = apps::game_holding(registry, "two", dir);
      if (!holder || holder->app_id != "one") failed |= 1;
    }
    // The reverse question: game_holding looks for a game whose folder contains the path, this one
    // for a game whose folder lies within it. Through the mount, Game One answers to both.
    const auto inside = apps::other_game_inside(registry, "two", two);
    if (!inside || inside->app_id != "one") failed |= 2;
    {
      // The claim lives only to the end of its block. If it lasted longer, the claim on two/sub in
      // the next block would be refused for the wrong reason.
      auto uninstall = quarn::claim_install_dir(one, "an uninstall");
      if (!uninstall || quarn::claim_install_dir(two, "an install")) failed |= 4;
    }
    {
      // The same overlap the other way round, with the new claim below the shared folder and the
      // old path asked for second.
      auto install = quarn::claim_install_dir(two / "sub", "an install");
      if (!install || quarn::claim_install_dir(one, "an uninstall")) failed |= 8;
    }
    // The control case: a neighbouring folder that is not part of the mount must match nothing, or
    // the checks above would pass for a lookup that always answers Game One.
    if (apps::game_holding(registry, "two", t / "lib/three") ||
        apps::other_game_inside(registry, "two", t / "lib/three")) {
      failed |= 16;
    }
    return failed;
  });
  // This has to come before the comparison with 0, which would otherwise report a missing
  // namespace as failed checks.
  if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(status, 0) << "1: an install there is not seen inside Game One's folder, 2: nor "
                          "Game One's folder inside it, 4-8: the claims of both paths overlap "
                          "nowhere, 16: other folders were taken for Game One's";
}

// A claim blocks its own folder, the folders below it and those that contain it, whichever way the
// path is spelled. Paths are compared by whole components: lib/gamer begins with the text lib/game
// and is still free.
TEST(InstallDirClaims, OverlappingFoldersAreRefusedWithTheHoldersName) {
  TempDir t;
  const fs::path lib = t / "lib";
  struct Case {
    fs::path second;
    bool refused;
  } cases[] = {
      {lib / "game", true},         {lib / "game/", true},  {lib / "game/sub", true}, {lib, true},
      {lib / "game/../game", true}, {lib / "gamer", false}, {lib / "other", false},
  };
  auto first = quarn::claim_install_dir(lib / "game", "an install");
  ASSERT_TRUE(first);
  for (const auto& c : cases) {
    // The second claim is dropped at the end of each pass, so one that was granted, as for
    // lib/gamer, cannot disturb the next case.
    auto second = quarn::claim_install_dir(c.second, "an uninstall");
    EXPECT_EQ(!second.has_value(), c.refused) << c.second;
    if (!second) {
      // The message names the folder and the job of the holder, not those of the caller: a request
      // for lib is told about lib/game, and the label "an install" opens the sentence with a
      // capital.
      EXPECT_EQ(second.error(), "An install is already in progress in " + (lib / "game").string() +
                                    ". Wait for it to finish, then try again.");
    }
  }
  // Moved claims keep holding; a dropped one frees the folder.
  quarn::InstallDirClaim moved = std::move(*first);
  // The moved-from claim is still in scope here, and it must no longer count as the holder or free
  // the folder when it is destroyed.
  EXPECT_FALSE(quarn::claim_install_dir(lib / "game", "a relocation"));
  moved.release();
  EXPECT_TRUE(quarn::claim_install_dir(lib / "game", "a relocation"));
}

// The folder is reached through a link in its parent, so comparing the two paths as text would
// find no overlap. The claim has to follow links first.
TEST(InstallDirClaims, ALinkToAClaimedFolderIsTheSameFolder) {
  TempDir t;
  fs::create_directories(t / "real/game");
  fs::create_directory_symlink(t / "real", t / "link");
  auto first = quarn::claim_install_dir(t / "real/game", "an install");
  ASSERT_TRUE(first);
  EXPECT_FALSE(quarn::claim_install_dir(t / "link/game", "an uninstall"));
}

TEST(InstallDirClaims, AnUpdateChecksBriefClaimIsWaitedForWhereALastingOneRefuses) {
  TempDir t;
  const fs::path dir = t / "lib/game";
  // The capture must exist before the second claim starts, because its log line is the only sign
  // that the other thread is waiting.
  orvane::testing::LogCapture logs;
  auto check = quarn::claim_install_dir(dir, "an update check", quarn::ClaimSpan::brief);
  ASSERT_TRUE(check);
  // Another check, or an install, waits for the check to end instead of failing on it.
  auto install = std::async(std::launch::async,
                            [&] { return quarn::claim_install_dir(dir / "sub", "an install"); });
  // Releasing the check before this line appears would prove nothing: the thread might not have
  // asked yet, and would then get the folder without waiting.
  ASSERT_TRUE(orvane::testing::eventually([&] {
    return !logs.find("install folder claim: waiting for a brief one to end").empty();
  })) << logs.dump();
  check->release();
  // The granted claim moves into this test and is held to its end, so that the next request meets
  // a lasting claim.
  auto got = install.get();
  ASSERT_TRUE(got) << got.error();
  // A check finding the install still refuses at once.
  auto refused = quarn::claim_install_dir(dir, "an update check", quarn::ClaimSpan::brief);
  // What decides is the span of the claim already held, not that of the request: a brief request
  // against a lasting install is turned away without a wait. The error names dir/sub, the folder
  // actually held, although dir was asked for.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An install is already in progress in " + (dir / "sub").string() +
                                 ". Wait for it to finish, then try again.");
}

TEST(VersionOrder, OlderOnlyWhenBothParseAndTheStoreRanksLower) {
  // Spaces around a version and leading v's are ignored, and number parts compare as numbers, so
  // 2.0.0 is older than 10.0.0 and alpha.2 older than alpha.10. A numeric pre-release part ranks
  // below a word, which puts 1.0.0-1 under 1.0.0-alpha. Build metadata counts too, unlike in plain
  // semantic versioning: 1.0.0+1 is older than 1.0.0+2. Names such as build-7 do not parse, so
  // neither of a pair is older.
  struct Case {
    const char* available;
    const char* installed;
    bool older;
  } cases[] = {
      {"1.2.9", "v1.3.0", true},
      {"1.3.0", "1.3.0-beta", false},
      {"1.3.0-beta", "1.3.0", true},
      {"build-8", "build-7", false},
      {"build-7", "build-8", false},
      {" vv1.0.0 ", "1.0.1", true},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", true},
      {"1.0.0-alpha", "1.0.0-1", false},
      {"1.0.0+1", "1.0.0+2", true},
      {"1.0.0", "1.0.0", false},
      {"2.0.0", "10.0.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updates::is_older(c.available, c.installed), c.older)
        << c.available << " vs " << c.installed;
  }
}

TEST(DownloadSize, ChunkBytesAreScaledByTheStoresCompression) {
  // Only the chunk bytes are scaled, the first 30 are taken as they are: 30 + 500 * 400 / 1000 =
  // 230.
  EXPECT_EQ(updates::estimated_download_size({30, 500}, 1000, 400), 230u);
  // With a total of 0 there is no ratio to apply and nothing to divide by, so the chunk bytes
  // count in full: 30 + 500 = 530.
  EXPECT_EQ(updates::estimated_download_size({30, 500}, 0, 400), 530u);
  // No overflow on the way: 2^63 * 2^62 / 2^63.
  EXPECT_EQ(updates::estimated_download_size({0, std::uint64_t{1} << 62}, std::uint64_t{1} << 63,
                                             std::uint64_t{1} << 63),
            std::uint64_t{1} << 62);
}

// The running total starts again at 0 with the downloading stage, so the 7 cached bytes of the
// cleaning stage are not in it. From there 10 downloaded, 20 skipped and 70 patched bytes give 10,
// 30 and 100, which meets the stage's total_bytes of 100. The start of a patch and a quarantined
// file add nothing.
TEST(ProgressSink, EveryReportIsOneEventAndBytesDoneRestartsWithTheDownload) {
  FakeApp app;
  orvane::testing::LogCapture logs;
  updates::AppProgressSink sink(app);
  sink.stage(quarn::InstallStage::cleaning(5));
  sink.chunk("a", 7, quarn::ChunkSource::cached, {});
  sink.stage(quarn::InstallStage::downloading(3, 100, 4));
  sink.chunk("a", 10, quarn::ChunkSource::downloaded, {});
  // A skipped file counts as done, since its bytes are part of the announced total but will not
  // arrive as chunks.
  sink.file_skipped("b", quarn::SkipReason::up_to_date, 20);
  // The start of a patch carries the 70 bytes without counting them. They are added once, when the
  // patched chunk is reported.
  sink.patch_started("c", 3, 70);
  sink.chunk_patched("c", 3, 70);
  sink.file_quarantined("d", "busy");
  sink.stage(quarn::InstallStage::finalizing());
  EXPECT_EQ(
      app.payloads("update-progress"),
      (std::vector<std::string>{
          R"({"kind":"stage","stage":"Cleaning","total_files":5,"total_bytes":0,"total_chunks":0})",
          R"({"kind":"chunk","path":"a","bytes":7,"bytes_done":7,"source":"cached"})",
          R"({"kind":"stage","stage":"Downloading","total_files":3,"total_bytes":100,"total_chunks":4})",
          R"({"kind":"chunk","path":"a","bytes":10,"bytes_done":10,"source":"downloaded"})",
          R"({"kind":"file_skipped","path":"b","reason":"up_to_date","bytes":20,"bytes_done":30})",
          R"({"kind":"patch_started","path":"c","bytes":70})",
          R"({"kind":"chunk","path":"c","bytes":70,"bytes_done":100,"source":"patched"})",
          R"({"kind":"file_quarantined","path":"d","error":"busy"})",
          R"({"kind":"stage","stage":"Finalizing","total_files":0,"total_bytes":0,"total_chunks":0})",
      }));
  // A quarantined file is also written to the log, exactly once and with its path as a field,
  // besides the event that was sent.
  ASSERT_EQ(logs.find("update: file quarantined").size(), 1u);
  EXPECT_EQ(logs.find("update: file quarantined")[0].field("path"), "d");
}

TEST(InstallPlan, ChangedFilesAndRemovedPathsComeFromThePreviousState) {
  // One depot covers every outcome for a Linux install: a file already in place, a new one, one
  // for Windows only, and one for both systems.
  quarn::LoadedDepot depot;
  depot.depot_id = "1";
  depot.manifest.chunk_size = 65536;
  depot.manifest.files = {
      file("same.bin", "same"), file("new.bin", "new"),
      file("win.exe", "w", {quarn::Platform::windows}),
      file("both.so", "both", {quarn::Platform::windows, quarn::Platform::linux})};
  quarn::InstallState previous;
  // The state holds the same.bin of the manifest under the same hash, and two paths the manifest
  // no longer has. They are given as z, then a, while the plan lists them sorted.
  previous.installed_depots.push_back(
      {"1", 0, {{"same.bin", hash_of("same")}, {"old/z", hash_of("z")}, {"old/a", hash_of("a")}}});
  const auto plan = updates::build_install_plan({depot}, quarn::Platform::linux, previous);
  // The file win.exe is left out because the plan is for Linux. A file is expected to change when
  // the previous state has no entry for it or, as the equal hash of same.bin shows the other way
  // round, when its content differs.
  EXPECT_EQ(
      json::to_compact(updates::InstallProgress{plan}.to_json()),
      R"({"kind":"plan","files":[)"
      R"({"path":"same.bin","size":4,"chunks":1,"chunk_size":65536,"expected_changed":false},)"
      R"({"path":"new.bin","size":3,"chunks":1,"chunk_size":65536,"expected_changed":true},)"
      R"({"path":"both.so","size":4,"chunks":1,"chunk_size":65536,"expected_changed":true}],)"
      R"("removed":["old/a","old/z"]})");
  // With no depots and no previous state both lists are still present and empty, so a reader of
  // the event need not handle missing keys.
  EXPECT_EQ(json::to_compact(updates::InstallProgress{
                updates::build_install_plan({}, quarn::Platform::linux, {})}
                                 .to_json()),
            R"({"kind":"plan","files":[],"removed":[]})");
}

TEST(InstallOutcome, KeysInOrder) {
  // The fields are filled by position, so reordering the members of the struct would change what
  // this line means. The JSON key order is checked separately by the text below.
  const updates::InstallOutcome o{"1.0.0", "main", "/lib/g", true, "1.0.0", false, false};
  EXPECT_EQ(json::to_compact(o.to_json()),
            R"({"version":"1.0.0","branch":"main","install_dir":"/lib/g","up_to_date_before":true,)"
            R"("installed_version_after":"1.0.0","paused":false,"discarded":false})");
}

TEST(QuarantineMessage, NamesTheFirstFileAndCountsTheRest) {
  const std::string tail =
      ". Another program has it open - usually the game still running in the background (check "
      "your system monitor) or antivirus. Close it, then choose Repair.";
  // A single file gets no count. With three files the first is named with its reason and the
  // others become "and 2 more".
  EXPECT_EQ(updates::format_quarantine_message({{"a.dll", "busy"}}),
            "Couldn't replace a.dll (busy)" + tail);
  EXPECT_EQ(updates::format_quarantine_message({{"a.dll", "busy"}, {"b", "x"}, {"c", "y"}}),
            "Couldn't replace a.dll (busy) and 2 more" + tail);
}

// Failures of the file system are told as such, not as files another program holds.
TEST(RunFailureMessage, TheFileSystemIsBlamedForItsOwnFailures) {
  using quarn::ContentError;
  // The codes are plain errno values, so they need the generic category to compare equal to the
  // usual error conditions.
  const auto io = [](int e) { return std::error_code(e, std::generic_category()); };
  // Makes a quarantine error from pairs of path and errno. An errno of 0 stands for a file with no
  // system error behind it, which is how a file the server did not send is told apart from one the
  // disk refused.
  const auto quarantined = [&](std::vector<std::pair<std::string, int>> files) {
    std::vector<quarn::QuarantinedFile> q;
    // Each file also carries the text "io: x". Messages about the disk or the folder show the
    // system's own wording for the code instead, while the quarantine and download texts show "io:
    // x", so a row reveals which source was used.
    for (const auto& [path, e] : files)
      q.push_back({path, "io: x", e == 0 ? std::error_code{} : io(e)});
    return ContentError::quarantined(std::move(q));
  };
  // The no_room figures are the bytes still needed, the bytes free, the bytes already downloaded,
  // whether the run had begun to write, and an optional room for new files. Needing 7 MiB with 4
  // free asks for 3 more. Among quarantined files the cause is picked by rank, not by position:
  // data that contradicts the manifest wins over a busy file, a file not sent wins over a disk
  // error, and a busy file wins over a permission error. The folder or the disk is blamed when all
  // the files failed that way.
  const std::pair<ContentError, std::string> cases[] = {
      {ContentError::io(io(ENOSPC)),
       "Not enough disk space to install into /lib/g: the disk is full. Free some space, then try "
       "again."},
      // Refused before the run wrote anything.
      {ContentError::no_room({7 << 20, 4 << 20, 0, false}, "x"),
       "Not enough disk space to install into /lib/g: the install needs 7.00 MiB in all and 4.00 "
       "MiB is free. Free 3.00 MiB more, then try again."},
      {ContentError::no_room({7 << 20, 3 << 20, 1 << 20, false}, "x"),
       "Not enough disk space to install into /lib/g: the install still needs 7.00 MiB and 3.00 "
       "MiB is free. Free 4.00 MiB more, then try again. The files downloaded so far take 1.00 "
       "MiB: \"Discard downloaded files\" on the game's page gives that room back."},
      // The disk filled while the run wrote.
      {ContentError::no_room({5 << 20, 1 << 20, 2 << 20, true}, "x"),
       "The disk is full: installing into /lib/g still needs 5.00 MiB and 1.00 MiB is free. Free "
       "4.00 MiB more, then resume the install. The files downloaded so far take 2.00 MiB: "
       "\"Discard downloaded files\" on the game's page gives that room back."},
      // Full to the last byte with every file downloaded: full, whatever is left to write.
      {ContentError::no_room({0, 0, 2 << 20, true, 1000}, "x"),
       "The disk is full: 0 B is free, and installing into /lib/g needs a little more room to put "
       "the files it has downloaded in place. Free some space, then resume the install. The files "
       "downloaded so far take 2.00 MiB: \"Discard downloaded files\" on the game's page gives "
       "that room back."},
      {ContentError::io(io(EROFS)),
       "install directory /lib/g exists but is not writable: Read-only file system (os error 30)"},
      {quarantined({{"bin/a", EACCES}, {"bin/b", ELOOP}}),
       "Couldn't write bin/a (Permission denied (os error 13)) and 1 more in /lib/g. The install "
       "folder does "
       "not let the launcher write there: check its permissions, then choose Repair."},
      // One file held by another program among them: the quarantine text.
      {quarantined({{"bin/a", EACCES}, {"bin/b", EBUSY}}),
       updates::format_quarantine_message({{"bin/a", "io: x"}, {"bin/b", "io: x"}})},
      // Every file failed on the disk itself.
      {quarantined({{"bin/a", EIO}, {"bin/b", EIO}}),
       "The disk failed while the launcher wrote bin/a (Input/output error (os error 5)) and 1 "
       "more in /lib/g. Check the disk, then try again."},
      // A file the download server did not send: the server, not another program.
      {quarantined({{"bin/a", EIO}, {"bin/b", 0}, {"bin/c", 0}}),
       "Couldn't download bin/b (io: x) and 1 more: the download server did not send it after "
       "several tries. What was downloaded is kept: check your connection, then try again."},
      // The run's own step failed on the disk, or in a folder it may not write.
      {ContentError::io(io(EIO), "/lib/g/b/x.dat: Input/output error (os error 5)"),
       "The disk failed while the launcher wrote in /lib/g (/lib/g/b/x.dat: Input/output error "
       "(os error 5)). Check the disk, then try again."},
      {ContentError::io(io(EACCES), "/lib/g/b/x.dat: Permission denied (os error 13)"),
       "Couldn't write in /lib/g (/lib/g/b/x.dat: Permission denied (os error 13)). The install "
       "folder does not let the launcher write there: check its permissions, then choose "
       "Repair."},
      // A path the system cannot take in this folder: the engine's words.
      {ContentError::io(io(ENAMETOOLONG), "a/b: in /lib/g its path would be 4100 bytes long"),
       "a/b: in /lib/g its path would be 4100 bytes long"},
      // What of the player's stands where the new version puts a folder or a file: its words.
      {ContentError::io(io(EEXIST), "/lib/g/mods stands where this version puts a folder"),
       "/lib/g/mods stands where this version puts a folder"},
      {ContentError::io(io(ENOTEMPTY), "/lib/g/saves is a folder where this version puts a file"),
       "/lib/g/saves is a folder where this version puts a file"},
      // The disk said it was full with room left: no shortfall the figures deny.
      {ContentError::no_room({0, std::uint64_t{5} << 30, 0, true, 0}, "x"),
       "The disk can't take more files: installing into /lib/g needs new files, and its file "
       "system has no room left for them although 5.00 GiB is free. Remove some files from that "
       "disk, then resume the install."},
      {ContentError::no_room({1 << 20, std::uint64_t{5} << 30, 0, true, 1000}, "x"),
       "The disk refused a write as full while installing into /lib/g, although 5.00 GiB is free "
       "and the install needs 1.00 MiB more. Check the disk and any quota on it, then resume the "
       "install."},
      {ContentError::no_room({0, std::uint64_t{5} << 30, 0, true}, "x"),
       "The disk refused a write as full while installing into /lib/g, although 5.00 GiB is "
       "free. Check the disk and any quota on it, then resume the install."},
      // A download server that sent nothing for the run's limit.
      {ContentError::download_stalled(180, "network: Connection refused"),
       "Can't reach the download server: nothing has arrived for 3 minutes, so the download "
       "stopped. What was downloaded is kept: check your connection, then try again."},
      {ContentError::download_stalled(2, "network: Connection refused"),
       "Can't reach the download server: nothing has arrived for 2 seconds, so the download "
       "stopped. What was downloaded is kept: check your connection, then try again."},
      // The build's own data disagrees: its files, not another program or the folder.
      {ContentError::quarantined(
           {{"bin/a", "io: x", io(EBUSY)},
            {"bin/b", "manifest parse: bin/b: chunks do not make 10 bytes", {}, true}}),
       "Couldn't install bin/b (manifest parse: bin/b: chunks do not make 10 bytes): the store's "
       "copy of the game does not match its own file list, so the launcher did not put it in "
       "place. Please try again. Contact support if this keeps happening."},
      {ContentError::path_traversal("../x"), "updater.update: path traversal: ../x"},
      {ContentError::paused(), "updater.update: " + ContentError::paused().message()},
  };
  // An error with no text of its own falls back to "updater.update: " and its message, as the last
  // two rows show. The message is printed on failure to tell which row broke.
  for (const auto& [error, text] : cases)
    EXPECT_EQ(updates::describe_run_failure(error, "/lib/g"), text) << error.message();
}

// Each run keeps its own stop and discard request, next to one pause flag shared through the
// state. Starting a run may clear the shared flag only when no other run is left to see it.
TEST(InstallRuns, ANewRunLeavesTheStopOfAnotherRunInPlace) {
  FakeApp app;
  auto state = orvane::testing::manage_state(app);
  // Held by pointer so that the run can be ended in the middle of the test, before the last one
  // starts.
  auto running = std::make_unique<updates::ActiveRun>(*state);
  // Stops the runs active at this moment. The true asks for the downloaded files to be discarded
  // as well, which take_discard reports below.
  updates::pause_installs(*state, true);
  EXPECT_TRUE(quarn::is_paused(*state->install_job.lock()));
  {
    // The new run starts without a stop of its own, while the shared flag stays set for the first
    // run. Clearing it here would let an install that was told to stop carry on.
    const updates::ActiveRun next(*state);
    EXPECT_FALSE(next.paused());
    EXPECT_TRUE(running->paused()) << "the first run's stop was taken back";
    EXPECT_TRUE(quarn::is_paused(*state->install_job.lock())) << "a run is still stopping";
    EXPECT_FALSE(next.take_discard());
  }
  // The discard request is still there for the run it was meant for, after the other run came,
  // asked and ended.
  EXPECT_TRUE(running->take_discard());
  // The order matters: the run must be gone before the next is made, or the shared flag would stay
  // set as it did above.
  running.reset();
  // With no run left, a new one starts with the shared flag clear.
  const updates::ActiveRun later(*state);
  EXPECT_FALSE(quarn::is_paused(*state->install_job.lock()));
  EXPECT_FALSE(later.paused());
}

TEST(StagedFiles, OnlyWhatTheEngineStagedGoes) {
  TempDir t;
  const fs::path dir = t / "game";
  for (const char* f : {"game.bin", ".ovsync", "a.ovpart", ".ovpart", "sub/deep/b.ovpart",
                        "UP.OVPART", "sub/x.ovpart.keep", "..ovsync.abcdefABCDEF.tmp",
                        ".ovsync.tmp", "sub/..ovsync.abcdefABCDEF.tmp", "kept.dat",
                        "kept.dat.ovold", "orphan.ovold", "real/c.ovpart"}) {
    fs::create_directories((dir / f).parent_path());
    write_file(dir / f, "x");
  }
  // A link to a folder of the install is searched; one leading out of it is not.
  fs::create_directories(t / "outside");
  write_file(t / "outside/o.ovpart", "x");
  fs::create_directory_symlink(t / "outside", dir / "out-link");
  // This gives real/c.ovpart a second path, yet it may be removed and counted only once.
  fs::create_directory_symlink(dir / "real", dir / "in-link");
  // A link back to the install folder itself, so a search that follows links without remembering
  // where it has been would never end.
  fs::create_directory_symlink(dir, dir / "loop");

  auto removed = updates::clean_staged_files(quarn::new_installation(dir, quarn::Platform::linux));
  ASSERT_TRUE(removed) << removed.error().message();
  // Seven is the length of the list of removed names below, so a file counted twice through a link
  // would show here.
  EXPECT_EQ(*removed, 7u);
  for (const char* gone : {"a.ovpart", ".ovpart", "sub/deep/b.ovpart", "..ovsync.abcdefABCDEF.tmp",
                           ".ovsync.tmp", "kept.dat.ovold", "real/c.ovpart"}) {
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  }
  for (const char* kept : {"game.bin", ".ovsync", "UP.OVPART", "sub/x.ovpart.keep",
                           "sub/..ovsync.abcdefABCDEF.tmp", "kept.dat", "orphan.ovold"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(t / "outside/o.ovpart"));
  // A folder that does not exist has nothing to clean, which is a count of 0 and not an error.
  // Calling value() would throw if an error came back.
  EXPECT_EQ(
      updates::clean_staged_files(quarn::new_installation(t / "missing", quarn::Platform::linux))
          .value(),
      0u);
}

TEST(DepotKeys, TheKeyMustBeUnpaddedUrlSafeBase64OfThirtyTwoBytes) {
  // Without padding, 32 bytes take 43 characters and 16 bytes take 22, so the short key decodes
  // well and fails on its length. The rows ending in + or / have the right length, which leaves
  // the standard base64 alphabet as the only reason to refuse them.
  struct Case {
    std::optional<std::string> kek;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::nullopt, "depot 7: API did not return KEK"},
      {std::string(43, 'A'), ""},
      {std::string(22, 'A'), "depot 7: KEK is 16 bytes, expected 32"},
      {std::string(43, 'A') + "=", "decode base64url KEK for depot 7"},
      {std::string(42, 'A') + "+", "decode base64url KEK for depot 7"},
      {std::string(42, 'A') + "/", "decode base64url KEK for depot 7"},
  };
  for (const auto& c : cases) {
    quarn::DepotEntry depot;
    depot.depot_id = "7";
    depot.kek = c.kek;
    const auto key = updates::decode_depot_kek(depot);
    // Success is turned into an empty string, so one comparison covers both the accepted row and
    // the refused ones.
    EXPECT_EQ(key ? std::string() : key.error().message(), c.error) << c.kek.value_or("none");
  }
}

TEST(DepotManifests, OnlyDepotsOfThisPlatformAreLoaded) {
  quarn::VersionManifest vm;
  quarn::DepotEntry mac;
  mac.depot_id = "m";
  mac.platform = quarn::Platform::mac;
  vm.depots = {mac};
  auto client = updates::build_manifest_client();
  ASSERT_TRUE(client);
  // The only depot is for another platform. Ending up with nothing to load is an error here, not
  // an empty list, so an install cannot go ahead with no files.
  auto none = updates::load_platform_manifests(*client, vm);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no depots applied to this platform (Linux)");
  // A depot for every platform that lacks its manifest URL fails the whole load.
  quarn::DepotEntry any;
  any.depot_id = "a";
  // The key is well formed, so the failure can only come from the missing manifest URL. The mac
  // depot stays in the list and is still passed over.
  any.kek = std::string(43, 'A');
  vm.depots.push_back(any);
  auto missing = updates::load_platform_manifests(*client, vm);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "depot a: API did not return manifest_url");
}

TEST(BlockingJob, AJobThePoolNeverRunsEndsTheWait) {
  orvane::platform::runtime::Runtime runtime(1, 1);
  // The pool is shut down before the job is handed in, so the job can never start. The wait must
  // then end with an error, where waiting for a result would block for good.
  runtime.shutdown();
  auto result = orvane::platform::runtime::run_blocking_job(runtime, [] { return 1; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
}
