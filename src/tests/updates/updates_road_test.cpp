/*
 * Runs the install, update-check, cancel and discard commands by name with JSON arguments, against
 * a fake store and a fake CDN, and judges them by their JSON answers, the "update-progress"
 * events, the log, the files on disk and the recorded state. A tree has to be published before a
 * command can find it, since publishing also sets the store's reply. Tests that need a run stopped
 * at a known point tell the CDN to hold its requests before the install starts, then wait for the
 * first held request before acting. An install started that way runs on while other commands are
 * called, and its own answer is collected last.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "game/process_scan.hpp"
#include "platform/fs/free_space.hpp"
#include "platform/json/parse.hpp"
#include "platform/time/utc_time.hpp"
#include "state/launcher_state.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tests/updates/updates_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace std::chrono_literals;
using orvane::testing::UpdatesRoad;
namespace auth = orvane::auth;
namespace commands = orvane::commands;

namespace {

// The id matches the one publish() and write_state() use, so the run works in dir(), that is
// home/lib/game. The display name returns in the registry entry and in the message that refuses a
// running game.
constexpr std::string_view kInstall = R"({"gameId":"game","displayName":"Game"})";

// For text that must be JSON: the result is unwrapped without a check. Where a failure should show
// the text instead, the caller uses json::parse() itself, as the check of room_needed_bytes does.
json::Value parsed(const std::string& text) {
  return json::parse(text).value();
}

// find() gives a null pointer for an absent key and this dereferences it unchecked, so pass only
// objects that carry a string "kind".
std::string kind_of(const json::Value& v) {
  return v.find("kind")->as_string();
}

}  // namespace

// Follows a first install from the command to the registry on disk. The event loop relies on the
// order of the payloads: the plan at index 0, the stages and chunks after it, a network sample
// last.
TEST_F(UpdatesRoad, InstallAnnouncesThePlanThenTheStagesAndRecordsTheGame) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree["data/f" + std::to_string(i) + ".bin"] = noise(40000, i);
  tree["bin/game"] = "#!/bin/sh\n";
  publish(tree, "1.0.0");
  // Delays the CDN's answers so that the run lasts long enough for the number of samples to be
  // weighed against the elapsed time.
  cdn->set_latency(40ms);

  // Has to listen before the install starts, because the line about shortcuts is written at a
  // moment the answer does not fix: it may come before or after it.
  orvane::testing::LogCapture logs;
  const auto t0 = std::chrono::steady_clock::now();
  const auto [ok, answer] = call("install_updates", kInstall);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(ok) << answer;
  // The shortcut sync follows the install on its own.
  EXPECT_TRUE(orvane::testing::eventually(
      [&] { return !logs.find("shortcuts: in line with the installed games").empty(); }));
  // Compared as text, so the order of the keys and the absence of further ones are checked too.
  // The path goes through quoted() to get the escapes the serializer would give it.
  EXPECT_EQ(
      answer,
      R"({"version":"1.0.0","branch":"main","install_dir":)" + quoted(dir().string()) +
          R"(,"up_to_date_before":false,"installed_version_after":"1.0.0","paused":false,"discarded":false})");
  for (const auto& [rel, content] : tree)
    EXPECT_EQ(orvane::testing::read_file(dir() / rel), content) << rel;

  const auto events = app.payloads("update-progress");
  ASSERT_FALSE(events.empty());
  const json::Value plan = parsed(events.front());
  ASSERT_EQ(kind_of(plan), "plan");
  EXPECT_EQ(plan.find("files")->size(), tree.size());
  std::vector<std::string> stages;
  // bytes_done is kept as a maximum, so the chunk events may arrive in any order. last_received
  // starts at 0, which lets the first sample pass whatever its count.
  std::uint64_t total_bytes = 0, max_done = 0, last_received = 0;
  std::size_t samples = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    const json::Value e = parsed(events[i]);
    const std::string kind = kind_of(e);
    ASSERT_NE(kind, "plan") << "the plan comes once, first";
    if (kind == "stage") {
      stages.push_back(e.find("stage")->as_string());
      // The total is read from the Downloading stage alone; the other stages are only recorded by
      // name.
      if (stages.back() == "Downloading") total_bytes = e.find("total_bytes")->as_uint();
    } else if (kind == "chunk" || kind == "file_skipped") {
      max_done = std::max(max_done, e.find("bytes_done")->as_uint());
    } else if (kind == "network") {
      EXPECT_GE(e.find("bytes_received")->as_uint(), last_received) << "the count never goes back";
      last_received = e.find("bytes_received")->as_uint();
      ++samples;
    }
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Cleaning", "Downloading", "Finalizing"}));
  EXPECT_EQ(max_done, total_bytes);
  // Sizes are those of the files as installed, not as transferred: six of 40000 bytes and the
  // 10-byte script make 240010.
  EXPECT_EQ(total_bytes, 6u * 40000u + 10u);
  EXPECT_EQ(kind_of(parsed(events.back())), "network") << "the last sample follows the run";
  EXPECT_GT(last_received, 0u);
  // One at the start, one at the end, and never more often than every 250 ms in between.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  EXPECT_GE(samples, 2u);
  // Allows one sample per full 250 ms plus three: the first, the last and one to spare. A call of
  // 1000 ms may give 1000 / 250 + 3 = 7. The time is taken around the whole call, so it can only
  // loosen the bound.
  EXPECT_LE(samples, static_cast<std::size_t>(ms / 250 + 3)) << ms << " ms";

  // Read back from the file rather than from the state in memory, to prove that the entry was
  // saved.
  const json::Value saved =
      json::parse(orvane::testing::read_file(orvane::state::state_path())).value();
  const json::Value* entry = saved.find("installed_apps")->find("game");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("display_name")->as_string(), "Game");
  EXPECT_EQ(entry->find("install_dir")->as_string(), dir().string());
  EXPECT_EQ(entry->find("installed_version")->as_string(), "1.0.0");
}

// A pause is a success, not an error: the install resolves with "paused" true, no version, and no
// registry entry. What had arrived stays in the folder and spares the next run its download.
TEST_F(UpdatesRoad, CancelPausesTheRunAndTheRerunFetchesOnlyWhatIsMissing) {
  Tree tree;
  // One chunk per file: every answered request completes a file.
  for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = noise(16000, 10 + i);
  const auto built = publish(tree, "1.0.0");
  orvane::testing::LogCapture logs;
  // Two objects are answered and the third request is held, so once that request is seen the run
  // can neither finish nor fail before the cancel reaches it.
  cdn->hold_after(2);
  auto install = start("install_updates", kInstall);
  ASSERT_TRUE(cdn->wait_for("/depot/", 3, 60s));
  // The two files that came are in place before the stop.
  ASSERT_TRUE(orvane::testing::eventually([&] {
    // Counted afresh on each try from all the payloads so far; a match adds 1. Waiting for two
    // completed files matters, because an answered request does not yet mean a file in place.
    std::size_t done = 0;
    for (const auto& p : app.payloads("update-progress"))
      done += p.find(R"("kind":"file_completed")") != std::string::npos;
    return done >= 2;
  }));
  EXPECT_EQ(call("cancel_install", R"({"discard":false})"),
            (std::pair<bool, std::string>{true, "null"}));
  const auto [ok, answer] = install->wait();
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      answer,
      R"({"version":"","branch":"main","install_dir":)" + quoted(dir().string()) +
          R"(,"up_to_date_before":false,"installed_version_after":null,"paused":true,"discarded":false})");
  ASSERT_EQ(logs.find("install: paused").size(), 1u);
  EXPECT_EQ(logs.find("install: paused")[0].field("discarded"), "false");
  EXPECT_FALSE(state->launcher_state.lock()->installed_apps.contains("game"));

  // Both are needed before the rerun: release() lets requests be answered again, and clear()
  // empties the request list, so that the count below holds the rerun's requests alone.
  cdn->release();
  cdn->clear();
  const auto [ok2, again] = call("install_updates", kInstall);
  ASSERT_TRUE(ok2) << again;
  EXPECT_EQ(parsed(again).find("installed_version_after")->as_string(), "1.0.0");
  // A download from scratch would ask for all chunk objects. With two files already complete, the
  // rerun has to stay below that number.
  EXPECT_LT(cdn->requests_under("/depot/").size(), built.chunk_objects);
  for (const auto& [rel, content] : tree)
    EXPECT_EQ(orvane::testing::read_file(dir() / rel), content) << rel;
}

// With discard the same cancel undoes the install: the folder goes, and the game leaves the
// registry both in memory and on disk. This holds for a first install, where no earlier version
// would be lost.
TEST_F(UpdatesRoad, CancelWithDiscardOnAFirstInstallRemovesTheFolderAndTheEntry) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = noise(40000, 20 + i);
  publish(tree, "1.0.0");
  {
    // The entry has no installed version, as for a game whose first install never finished. It is
    // saved too, or its absence from the file at the end would prove nothing. The braces release
    // the lock before the commands run.
    auto registry = state->launcher_state.lock();
    const auto now = orvane::platform::time::now_utc();
    registry->installed_apps["game"] = {"Game", dir(), std::nullopt, now, now};
    ASSERT_TRUE(orvane::state::save_launcher_state(*registry));
  }
  cdn->hold_after(3);
  auto install = start("install_updates", kInstall);
  ASSERT_TRUE(cdn->wait_for("/depot/", 4, 60s));
  // The folder must have existed before the cancel, otherwise finding it gone afterwards would say
  // nothing about the discard.
  ASSERT_TRUE(orvane::testing::eventually([&] { return fs::exists(dir()); }));
  EXPECT_TRUE(call("cancel_install", R"({"discard":true})").first);
  const auto [ok, answer] = install->wait();
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      answer,
      R"({"version":"","branch":"main","install_dir":)" + quoted(dir().string()) +
          R"(,"up_to_date_before":false,"installed_version_after":null,"paused":false,"discarded":true})");
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(fs::exists(home / "lib")) << "only the game's own folder goes";
  EXPECT_FALSE(state->launcher_state.lock()->installed_apps.contains("game"));
  EXPECT_EQ(orvane::testing::read_file(orvane::state::state_path()).find("\"game\""),
            std::string::npos);
}

// The game counts as running when a process is found in its folder, so a copy of a system program
// placed there and started is enough to stand for it.
TEST_F(UpdatesRoad, InstallIsRefusedWhileTheGameRunsFromItsFolder) {
  publish({{"f", "x"}}, "1.0.0");
  write_state("1.0.0");
  fs::create_directories(dir() / "bin");
  fs::copy_file("/bin/sleep", dir() / "bin/gamebin");
  ::chmod((dir() / "bin/gamebin").c_str(), 0755);
  // The process has to outlive the checks, hence the 120 seconds of sleep. The install is called
  // only once the scan reports the process, since a freshly started one may not show at once.
  orvane::testing::BackgroundProcess game({(dir() / "bin/gamebin").string(), "120"});
  ASSERT_TRUE(orvane::testing::eventually(
      [&] { return !orvane::game::find_processes_in_dir(dir()).empty(); }));

  const auto [ok, answer] = call("install_updates", kInstall);
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      answer,
      "\"Game is still running (gamebin, PID " + std::to_string(game.pid()) +
          "). Close it, or end it in your system monitor if it has stopped responding, then try "
          "again.\"");
  // The refusal comes before the store is asked and before anything is registered, so a refused
  // install leaves no trace to clean up.
  EXPECT_EQ(store->count("manifest"), 0u);
  EXPECT_TRUE(state->launcher_state.lock()->installed_apps.empty());
  // A repair refused so leaves nothing to discard, and the check after it says so.
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, R"({"kind":"up_to_date","version":"1.0.0"})"}));
}

// One run at a time may work in a folder. A second install and a discard are rejected, while the
// update check resolves and carries the same sentence as an error of its own kind.
TEST_F(UpdatesRoad, OperationsOnAFolderThatIsBeingUpdatedAreRefused) {
  publish({{"f", noise(40000, 1)}}, "1.0.0");
  ASSERT_TRUE(call("install_updates", kInstall).first);
  publish({{"f", noise(40000, 2)}, {"g", noise(40000, 3)}}, "1.1.0");
  // Forgets the requests of the first install; otherwise the wait for one request under /depot/
  // would be met at once by an old one. Holding from request 0 then keeps the update from getting
  // any object.
  cdn->clear();
  cdn->hold_after(0);
  auto install = start("install_updates", kInstall);
  ASSERT_TRUE(cdn->wait_for("/depot/", 1, 60s));

  // Kept with its JSON quotes, so that the same string serves as the whole answer of a rejected
  // command and as the "message" value inside the check's object.
  const std::string busy = "\"An install is already in progress in " + dir().string() +
                           ". Wait for it to finish, then try again.\"";
  EXPECT_EQ(call("install_updates", kInstall), (std::pair<bool, std::string>{false, busy}));
  EXPECT_EQ(call("discard_partial_install", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{false, busy}));
  const auto [check_ok, check] = call("check_for_updates", R"({"gameId":"game"})");
  EXPECT_TRUE(check_ok);
  EXPECT_EQ(check, R"({"kind":"error","message":)" + busy + "}");

  EXPECT_TRUE(call("cancel_install", R"({"discard":false})").first);
  // Waiting for the install's answer is what makes the next check valid: the folder stays busy
  // until then. The paused update leaves 1.0.0 recorded, so 1.1.0 is still offered.
  EXPECT_NE(install->wait().second.find("\"paused\":true"), std::string::npos);
  cdn->release();
  // The folder is free again once the run has answered.
  EXPECT_NE(call("check_for_updates", R"({"gameId":"game"})").second.find("\"kind\":\"available\""),
            std::string::npos);
}

// Walks one folder through its situations in order, each step building on the files and state left
// by the one before. Moving a step changes what the later ones find.
TEST_F(UpdatesRoad, UpdateCheckAnswersEachSituation) {
  // Fixed totals replace the sizes of the one-byte tree, so the expected answers can be written
  // out in full.
  publish({{"f", "x"}}, "1.2.0", std::pair<std::uint64_t, std::uint64_t>{1000, 400});
  const auto check = [&] { return call("check_for_updates", R"({"gameId":"game","fresh":true})"); };
  const auto ok = [](std::string s) { return std::pair<bool, std::string>{true, std::move(s)}; };

  *state->session.lock() = {};
  EXPECT_EQ(check(), ok(R"({"kind":"not_signed_in"})"));
  EXPECT_EQ(store->count("manifest"), 0u) << "no request while signed out";
  // Asked while still signed out: a custom game is answered as such without a session, which is
  // only restored after this.
  state->settings.lock()->custom_games.push_back({"mine", "Mine", "/usr/bin/true", {}, {}, {}});
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"mine"})"), ok(R"({"kind":"custom"})"));
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "tok-1", 1924992000, "player", {}, true};

  EXPECT_EQ(check(),
            ok(R"({"kind":"available","installed_version":null,"available_version":"1.2.0",)"
               R"("install_size_bytes":1000,"download_size_bytes":400})"));
  EXPECT_EQ(store->requests_for("manifest").back().header("Cache-Control"), "no-cache");
  // A folder with files but no install state still has no installed version; the answer only adds
  // that files are present.
  fs::create_directories(dir());
  orvane::testing::write_file(dir() / "left-over", "x");
  EXPECT_EQ(check(),
            ok(R"({"kind":"available","installed_version":null,"available_version":"1.2.0",)"
               R"("install_size_bytes":1000,"download_size_bytes":400,"files_present":true})"));
  // An install that no disk here could finish: how much more room it needs than is free.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 60;
  // Keeps the version and raises only the install size, to 2^60 bytes, so that the shortage of
  // room is the new element in the answer.
  publish({{"f", "x"}}, "1.2.0", std::pair<std::uint64_t, std::uint64_t>{kHuge, 400});
  const auto [short_ok, short_answer] = check();
  ASSERT_TRUE(short_ok) << short_answer;
  const auto answer = json::parse(short_answer);
  ASSERT_TRUE(answer && answer->find("room_needed_bytes") != nullptr) << short_answer;
  const std::uint64_t room = answer->find("room_needed_bytes")->as_uint();
  const std::uint64_t free = orvane::platform::fs::free_space(dir()).value_or(0);
  // The room needed is the install size less the free space: with 2^40 bytes free it would be 2^60
  // - 2^40. Both values are unsigned, so the comparison below subtracts the smaller from the
  // larger to avoid wrapping round, and accepts a difference under 1 GiB.
  const std::uint64_t expected = kHuge - free;
  // Other programs write meanwhile: the free space is the same only to within a little.
  EXPECT_LT(room > expected ? room - expected : expected - room, std::uint64_t{1} << 30)
      << room << " for about " << expected;

  write_state("1.2.0");
  EXPECT_EQ(check(), ok(R"({"kind":"up_to_date","version":"1.2.0"})"));
  // The request list was not cleared in this test, so this covers the earlier checks as well: none
  // of them fetched a depot manifest either.
  EXPECT_TRUE(cdn->requests_under("/manifests/").empty())
      << "no depot manifest for an equal version";
  // What a stopped run staged, deep in the folder, is there to discard.
  fs::create_directories(dir() / "sub");
  orvane::testing::write_file(dir() / "sub/f.ovpart", "x");
  EXPECT_EQ(check(), ok(R"({"kind":"up_to_date","version":"1.2.0","staged_files":true})"));

  // The leading "v" does not hinder the comparison: 1.2.9 against v1.3.0 is told as older, yet
  // still as available. The state names no depots, and the answer carries the store's own download
  // size of 400.
  write_state("v1.3.0");
  publish({{"f", "x"}}, "1.2.9", std::pair<std::uint64_t, std::uint64_t>{1000, 400});
  EXPECT_EQ(check(),
            ok(R"({"kind":"available","installed_version":"v1.3.0","available_version":"1.2.9",)"
               R"("install_size_bytes":1000,"download_size_bytes":400,"older":true,)"
               R"("staged_files":true})"));
  // With the only part file gone, "staged_files" disappears and the rest of the answer stays the
  // same.
  fs::remove(dir() / "sub/f.ovpart");
  EXPECT_EQ(check(),
            ok(R"({"kind":"available","installed_version":"v1.3.0","available_version":"1.2.9",)"
               R"("install_size_bytes":1000,"download_size_bytes":400,"older":true})"));
}

// The reason in the body decides, not the status: both replies are 403, but only "account_banned"
// ends the session. Another reason becomes an error that quotes the body, with its quotes escaped.
TEST_F(UpdatesRoad, UpdateCheckSignsOutABannedAccountOnly) {
  publish({{"f", "x"}}, "1.2.0");
  store->reply_once("manifest", orvane::testing::FakeReply::text(
                                    403, R"({"error":"forbidden","reason":"region"})"));
  EXPECT_EQ(
      call("check_for_updates", R"({"gameId":"game"})"),
      (std::pair<bool, std::string>{
          true,
          R"x({"kind":"error","message":"This account is not allowed to use the API ({\"error\":\"forbidden\",\"reason\":\"region\"})"})x"}));
  EXPECT_TRUE(auth::is_signed_in(*state->session.lock()));
  // Without "fresh" the request accepts a cached manifest up to 900 seconds old; a fresh check
  // sends "no-cache" instead.
  EXPECT_EQ(store->requests_for("manifest").back().header("Cache-Control"), "max-age=900");

  store->reply_once("manifest",
                    orvane::testing::FakeReply::text(403, R"({"reason":"account_banned"})"));
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, R"({"kind":"not_signed_in"})"}));
  EXPECT_FALSE(auth::is_signed_in(*state->session.lock()));
  const auto changed = app.payloads("session-changed");
  // One event for two refusals: the first 403 must not have announced a change of session.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("\"reason\":\"banned\""), std::string::npos);
}

// The game id and the branch come from outside the URL and may hold characters with a meaning
// there. A slash left as it is would split the id "a/b c" into two path segments; it is sent as
// %2F, and a space as a plus sign in both places.
TEST_F(UpdatesRoad, TheVersionManifestRequestEncodesItsValuesAndCarriesTheSession) {
  publish({{"f", "x"}}, "1.0.0");
  // The branch is chosen per game id, so the key has to be the raw id, before any encoding.
  state->settings.lock()->selected_branches["a/b c"] = "beta test";
  EXPECT_TRUE(call("check_for_updates", R"({"gameId":"a/b c","fresh":false})").first);
  const auto sent = store->requests_for("manifest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/client/manifest/a%2Fb+c?branch=beta+test");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("Cache-Control"), "max-age=900");
}

TEST_F(UpdatesRoad, UpdateCheckEstimatesOnceAndScalesByTheStoresCompression) {
  // The installed version recorded another content for the file; its 500 new bytes are to fetch.
  write_state("1.0.0", {{"1001", 500, {{"a.bin", quarn::Multihash::of(std::string_view("old"))}}}});
  publish({{"a.bin", noise(500, 7)}}, "1.1.0", std::pair<std::uint64_t, std::uint64_t>{1000, 400});
  // The store's totals give the ratio 400 / 1000, and the 500 bytes of the changed file scaled by
  // it make 200. The install size stays the store's 1000.
  const std::string expected =
      R"({"kind":"available","installed_version":"1.0.0","available_version":"1.1.0",)"
      R"("install_size_bytes":1000,"download_size_bytes":200})";
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, expected}));
  EXPECT_FALSE(cdn->requests_under("/manifests/").empty());
  // Emptied so that the second check is judged alone: the same answer without a manifest request
  // can only come from the estimate already made.
  cdn->clear();
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, expected}));
  EXPECT_TRUE(cdn->requests_under("/manifests/").empty()) << "the estimate is reused";
}

// A version whose files equal the installed ones needs no download, so the check itself records
// it. No install runs between publishing 1.0.1 and reading that version from the state.
TEST_F(UpdatesRoad, UpdateCheckTakesANewVersionThatChangesNoFileOfThisPlatform) {
  const Tree tree{{"f", noise(3000, 5)}};
  publish(tree, "1.0.0");
  ASSERT_TRUE(call("install_updates", kInstall).first);
  publish(tree, "1.0.1");
  EXPECT_EQ(call("check_for_updates", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, R"({"kind":"up_to_date","version":"1.0.1"})"}));
  EXPECT_EQ(
      quarn::read_install_state(quarn::new_installation(dir(), quarn::Platform::linux))->version,
      "1.0.1");
}

// The page learns what the folder needs beside its version: a repair when the game's program is
// gone, and the run to finish when an update or a repair stopped while it put files in place. A
// version that changes no file is not taken over such a folder, and the next run completes it.
TEST_F(UpdatesRoad, UpdateCheckTellsWhatTheInstallNeeds) {
  // The program has to be published under the path that the launch profile names, bin/game,
  // because its absence is what the check reports further down.
  const Tree v1{{"bin/game", noise(20000, 1)}, {"a.dat", noise(20000, 2)}};
  publish(v1, "1.0.0", std::nullopt, 16384, {"bin/game"});
  ASSERT_TRUE(call("install_updates", kInstall).first);
  const auto check = [&] { return call("check_for_updates", R"({"gameId":"game","fresh":true})"); };
  // Gives "none" when the key is absent, so that a sound install and a missing key read as a plain
  // mismatch instead of a null dereference.
  const auto condition = [&]() -> std::string {
    const auto [ok, answer] = check();
    EXPECT_TRUE(ok) << answer;
    const json::Value v = parsed(answer);
    const json::Value* c = v.find("install_condition");
    return c == nullptr ? std::string("none") : c->as_string();
  };
  EXPECT_EQ(check(),
            (std::pair<bool, std::string>{true, R"({"kind":"up_to_date","version":"1.0.0"})"}));

  fs::remove(dir() / "bin/game");
  EXPECT_EQ(
      check(),
      (std::pair<bool, std::string>{
          true, R"({"kind":"up_to_date","version":"1.0.0","install_condition":"files_missing"})"}));

  const auto installation = quarn::new_installation(dir(), quarn::Platform::linux);
  // A snapshot of the finished install. Each mark starts from it, so a new mark replaces the one
  // before and the recorded version and files stay those of 1.0.0.
  const auto whole = quarn::read_install_state(installation);
  ASSERT_TRUE(whole);
  const auto mark = [&](std::string to) {
    quarn::InstallState s = *whole;
    // The two versions tell the kinds of run apart: from 1.0.0 to 1.0.0 is a repair, from 1.0.0 to
    // 2.0.0 an update.
    s.unfinished = quarn::run_under_way(s.game_id, "1.0.0", std::move(to), false);
    ASSERT_TRUE(quarn::write_install_state(installation, s));
  };
  mark("1.0.0");
  // bin/game is still missing here, yet the answer is not "files_missing": an unfinished run takes
  // precedence over a missing program.
  EXPECT_EQ(condition(), "repair_unfinished");

  Tree v2 = v1;
  v2["a.dat"] = noise(20000, 3);
  publish(v2, "2.0.0", std::nullopt, 16384, {"bin/game"});
  mark("2.0.0");
  {
    const auto [ok, answer] = check();
    const json::Value v = parsed(answer);
    EXPECT_EQ(kind_of(v), "available") << answer;
    EXPECT_EQ(v.find("installed_version")->as_string(), "1.0.0");
    EXPECT_EQ(v.find("install_condition")->as_string(), "update_unfinished");
  }

  // The store now offers a version with the files of 1.0.0: not taken over the stopped update.
  publish(v1, "1.0.1", std::nullopt, 16384, {"bin/game"});
  EXPECT_EQ(condition(), "update_unfinished");
  // Without the mark, equal files would let the check record 1.0.1 by itself. With it the state
  // must stay at 1.0.0, since a.dat could already be the one of 2.0.0.
  EXPECT_EQ(quarn::read_install_state(installation)->version, "1.0.0");

  const auto [ok, answer] = call("install_updates", kInstall);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(parsed(answer).find("installed_version_after")->as_string(), "1.0.1");
  EXPECT_EQ(check(),
            (std::pair<bool, std::string>{true, R"({"kind":"up_to_date","version":"1.0.1"})"}));
  // Covers bin/game as well, which was deleted earlier, so the run has to restore it although its
  // content did not change between the versions.
  for (const auto& [rel, content] : v1)
    EXPECT_EQ(orvane::testing::read_file(dir() / rel), content) << rel;
  EXPECT_FALSE(quarn::read_install_state(installation)->unfinished);
}

// A download server that goes away mid-install: the samples say so while the client retries,
// with when the next try comes, the log says it once, and after the run's limit without a byte
// the install ends with that cause, what was downloaded kept.
TEST_F(UpdatesRoad, ADownloadServerThatGoesAwayEndsTheInstallWithThatCause) {
  orvane::testing::LogCapture logs;
  // Samples tell of the stall after 2 s of it; the limit leaves a loaded machine ample time to
  // send one before the run ends, and the fetches try again until the limit ends them.
  auto install = start_install_that_stalls(20s, 40);
  // The third request shows that the two answered objects are behind the run, so the server goes
  // away with something already downloaded. TearDown copes with the CDN being gone.
  ASSERT_TRUE(cdn->wait_for("/depot/", 3, 60s));
  cdn.reset();  // its port refuses from now on
  EXPECT_TRUE(orvane::testing::eventually(
      [&] {
        // Both keys are looked for in the same payload: a sample with the time of the stall but no
        // next try does not count.
        for (const auto& p : app.payloads("update-progress")) {
          if (p.find(R"("unreachable":{"for_ms":)") != std::string::npos &&
              p.find(R"("next_try_in_ms":)") != std::string::npos)
            return true;
        }
        return false;
      },
      60s))
      << "the samples tell of the retries";
  const auto [ok, answer] = install->wait();
  EXPECT_FALSE(ok);
  // The seconds in the message are the stall limit given above, not the time the test measured.
  EXPECT_EQ(parsed(answer).as_string(),
            "Can't reach the download server: nothing has arrived for 20 seconds, so the download "
            "stopped. What was downloaded is kept: check your connection, then try again.");
  // Several samples may tell of the same stall, but the log has one line for it.
  EXPECT_EQ(logs.find("update: can't reach the download server, retrying").size(), 1u);
  std::size_t kept = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir()))
    kept += e.path().filename().string().ends_with(".ovpart");
  EXPECT_GE(kept, 2u) << "the files that came wait, staged, for the next run";
}

// A download server that takes the connections and never answers: no attempt fails for as long
// as the read timeout, yet the samples tell of it 2 s after the last byte, count down truly to
// the next try (the end of the attempt that hears nothing, and the wait after it), and the
// install ends at the run's limit after the last byte.
TEST_F(UpdatesRoad, ADownloadServerThatHoldsItsConnectionsIsToldByTheTimeSinceTheLastByte) {
  // Attempts that hear nothing end only long after the limit, so that neither the notice nor
  // the end can come from a failed attempt.
  state->cdn_timing.read_timeout = 300s;
  orvane::testing::LogCapture logs;
  auto install = start_install_that_stalls(8s, 60);

  // One notice as the interface receives it: the time since the last byte, and the time until the
  // next try, which is absent when a try is being made at that moment.
  struct Told {
    std::uint64_t for_ms;
    std::optional<std::uint64_t> next_try_in_ms;
  };
  // The parser may store a number as signed or unsigned, and the accessor has to match the kind.
  const auto number = [](const json::Value& v) {
    return v.kind() == json::Value::Kind::unsigned_integer ? v.as_uint()
                                                           : static_cast<std::uint64_t>(v.as_int());
  };
  const auto told = [&] {
    std::vector<Told> out;
    for (const auto& p : app.payloads("update-progress")) {
      const json::Value v = parsed(p);
      const json::Value* u = v.find("unreachable");
      if (u == nullptr) continue;
      const json::Value* next = u->find("next_try_in_ms");
      out.push_back({number(*u->find("for_ms")),
                     next ? std::optional<std::uint64_t>(number(*next)) : std::nullopt});
    }
    return out;
  };
  // Each sample that comes, until one second of the notice has been told.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<Told> seen;
  // Each round reads all payloads again, then waits for one more event than it has counted. If
  // several came meanwhile, the next waits return at once and the count catches up. The wait never
  // runs past the deadline.
  for (std::size_t events = app.payloads("update-progress").size();
       std::chrono::steady_clock::now() < deadline; ++events) {
    seen = told();
    if (!seen.empty() && seen.back().for_ms >= seen.front().for_ms + 1000) break;
    app.wait_for("update-progress", events + 1,
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now()));
  }
  // Worked out again because the loop also ends when the deadline passes, without the notice
  // having lasted a second.
  const bool noticed = !seen.empty() && seen.back().for_ms >= seen.front().for_ms + 1000;
  EXPECT_TRUE(noticed) << "no notice while the server held its connections";
  if (!noticed) {
    // The run is ended and awaited before leaving early, so that no install is still going when
    // the fixture is taken down.
    call("cancel_install", R"({"discard":false})");
    install->wait();
    return;
  }
  EXPECT_GE(seen.front().for_ms, 2000u);
  EXPECT_LT(seen.front().for_ms, 8000u) << "told from the last byte, not from a failed attempt";
  ASSERT_TRUE(seen.front().next_try_in_ms && seen.back().next_try_in_ms)
      << "an attempt that hears nothing is told as \"retrying now\"";
  EXPECT_GT(*seen.front().next_try_in_ms, *seen.back().next_try_in_ms);
  // The next try stays where it was while the time since the last byte grows.
  const auto at = [](const Told& t) { return t.for_ms + *t.next_try_in_ms; };
  EXPECT_LE(
      std::max(at(seen.front()), at(seen.back())) - std::min(at(seen.front()), at(seen.back())),
      250u);
  // The read timeout is 300 s, but the attempt may have begun a little before the last byte came,
  // so the bound leaves 10 s.
  EXPECT_GT(at(seen.front()), 290'000u) << "the next try is after the attempt's read timeout";

  const auto [ok, answer] = install->wait();
  EXPECT_FALSE(ok);
  EXPECT_EQ(parsed(answer).as_string(),
            "Can't reach the download server: nothing has arrived for 8 seconds, so the download "
            "stopped. What was downloaded is kept: check your connection, then try again.");
  const auto warned = logs.find("update: can't reach the download server, retrying");
  ASSERT_EQ(warned.size(), 1u);
  // No attempt has failed at this point, so there is no network error to report and the log says
  // that the reply is still awaited.
  EXPECT_EQ(warned[0].field("error"), "no reply yet");
}

// A state file that cannot be read is not taken for a missing one. The registry entry has no
// version, as after a stopped first install, but here only the part files go, at any depth, while
// the game, its state file and the entry stay.
TEST_F(UpdatesRoad, DiscardKeepsACompleteInstallWhoseStateCannotBeRead) {
  fs::create_directories(dir() / "sub");
  orvane::testing::write_file(dir() / "game.bin", "game");
  orvane::testing::write_file(dir() / ".ovsync", "{ not json");
  orvane::testing::write_file(dir() / "a.ovpart", "x");
  orvane::testing::write_file(dir() / "sub/b.ovpart", "x");
  {
    auto registry = state->launcher_state.lock();
    const auto now = orvane::platform::time::now_utc();
    registry->installed_apps["game"] = {"Game", dir(), std::nullopt, now, now};
  }
  EXPECT_EQ(call("discard_partial_install", R"({"gameId":"game"})"),
            (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(orvane::testing::read_file(dir() / "game.bin"), "game");
  EXPECT_TRUE(fs::exists(dir() / ".ovsync"));
  EXPECT_FALSE(fs::exists(dir() / "a.ovpart"));
  EXPECT_FALSE(fs::exists(dir() / "sub/b.ovpart"));
  EXPECT_TRUE(state->launcher_state.lock()->installed_apps.contains("game"));
}

// Both entries lack an installed version, which alone would make them look like stopped first
// installs. One points at the library folder itself, the other at a folder outside it that
// contains another registered game; the command succeeds for both and deletes neither.
TEST_F(UpdatesRoad, DiscardNeverRemovesTheLibraryOrAFolderHoldingAnotherGame) {
  const auto now = orvane::platform::time::now_utc();
  const fs::path lib = home / "lib";
  fs::create_directories(lib / "other");
  fs::create_directories(home / "games/z");
  orvane::testing::write_file(lib / "other/file", "other");
  orvane::testing::write_file(lib / "stale.ovpart", "x");
  orvane::testing::write_file(home / "games/z/file", "z");
  {
    auto registry = state->launcher_state.lock();
    registry->installed_apps["x"] = {"X", lib, std::nullopt, now, now};
    registry->installed_apps["other"] = {"Other", lib / "other", "1.0.0", now, now};
    registry->installed_apps["y"] = {"Y", home / "games", std::nullopt, now, now};
    registry->installed_apps["z"] = {"Z", home / "games/z", "1.0.0", now, now};
  }
  EXPECT_TRUE(call("discard_partial_install", R"({"gameId":"x"})").first);
  EXPECT_TRUE(call("discard_partial_install", R"({"gameId":"y"})").first);
  EXPECT_EQ(orvane::testing::read_file(lib / "other/file"), "other");
  EXPECT_EQ(orvane::testing::read_file(home / "games/z/file"), "z");
  EXPECT_TRUE(fs::exists(lib / "stale.ovpart")) << "another game's part files stay too";
}

TEST_F(UpdatesRoad, BandwidthCapSetDuringADownloadSlowsIt) {
  if (!commands::find_command("set_bandwidth_cap")) GTEST_SKIP() << "no set_bandwidth_cap command";
  Tree tree;
  // Noise does not compress, so the bytes on the wire stay close to the file sizes. Each file is
  // as large as one chunk, 262144 bytes, which makes 3 MiB for the twelve.
  for (int i = 0; i < 12; ++i) tree["f" + std::to_string(i)] = noise(262144, 40 + i);
  publish(tree, "1.0.0", std::nullopt, 262144);
  // One object is let through and the rest held, so the cap arrives while the download is under
  // way but before most of it has moved. The clock starts just before the release.
  cdn->hold_after(1);
  auto install = start("install_updates", kInstall);
  ASSERT_TRUE(cdn->wait_for("/depot/", 2, 60s));
  ASSERT_TRUE(call("set_bandwidth_cap", R"({"bytesPerSec":1048576})").first);
  const auto t0 = std::chrono::steady_clock::now();
  cdn->release();
  const auto [ok, answer] = install->wait();
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(ok) << answer;
  // A null cap means unlimited again.
  EXPECT_TRUE(call("set_bandwidth_cap", R"({"bytesPerSec":null})").first);
  // About 2.7 MiB were left at 1 MiB/s; unlimited, the loopback takes milliseconds.
  EXPECT_GE(elapsed, 1500ms);
}
