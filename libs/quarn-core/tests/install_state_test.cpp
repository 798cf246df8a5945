/*
 * Checks how an install state is turned into text, written to the .ovsync file of an install
 * folder and read back. The tests build a state in memory or lay out its JSON by hand, put it in a
 * temporary folder, and compare what the reader returns or what the writer leaves there. One
 * sample state and its fixture file are the reference for the exact layout, for the record of an
 * unfinished run and for the size limit. The reading tests settle which odd texts are accepted and
 * how much memory large ones may take; the failure tests settle what is refused and that the old
 * file survives it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Must stay in step with install_state.golden.json: the tests compare the written text with that
// fixture byte for byte, and the size limit test uses the fixture's length as the length of this
// state's text. The unfinished run test also relies on the game "pellix" and the version "1.4.2".
InstallState golden_state() {
  InstallState s;
  s.version = "1.4.2";
  s.game_id = "pellix";
  s.branch = "main";
  s.platform = Platform::linux;
  InstalledDepot a{"1001", 10, {}};
  // The two paths are added against byte order, in which "Data" (D is 0x44) comes before "bin" (b
  // is 0x62).
  a.files.emplace("bin/game", Multihash::of(std::string_view("game")));
  a.files.emplace("Data/readme.txt", Multihash::of(std::string_view("readme")));
  // The second depot has no bytes and no files, so the golden text also covers a depot whose files
  // are left out.
  s.installed_depots = {a, InstalledDepot{"1002", 0, {}}};
  s.last_updated = 1700000000;
  // This profile fills the optional fields and the next leaves them empty, so both shapes go
  // through the writer and the reader. The bytes c3 a9 are one non-ASCII character in UTF-8, which
  // has to survive the round trip.
  LaunchProfile vr{"vr",
                   "Play in VR",
                   Platform::linux,
                   "bin/game",
                   {"--vr", "--cache=${cache_dir}"},
                   {{"B_SECOND", "caf\xc3\xa9"}, {"A_FIRST", "1"}},
                   "bin"};
  LaunchProfile plain{"plain", "Desktop", Platform::windows, std::nullopt, {}, {}, std::nullopt};
  s.config.launch = {vr, plain};
  return s;
}

TEST(InstallState, WritesTheGoldenFileByteForByte) {
  TempDir dir;
  const Installation inst = new_installation(dir.path(), Platform::linux);
  ASSERT_TRUE(write_install_state(inst, golden_state()));
  EXPECT_EQ(read_file(dir / ".ovsync"),
            read_file(std::filesystem::path(QUARN_FIXTURES) / "install_state.golden.json"));
  EXPECT_TRUE(has_install_state(inst));
  // Comparing whole states makes this a test of the reader too: a field written but not read back
  // would show here.
  EXPECT_EQ(read_install_state(inst), golden_state());
  // Only the state file is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(InstallState, WhatIsLeftOut) {
  InstallState s;
  s.version = "1";
  s.installed_depots.push_back(InstalledDepot{"1", 0, {}});
  auto text = install_state_text(s);
  ASSERT_TRUE(text);
  // A search of the whole text is enough, because no value in this state contains either word. The
  // config goes unwritten when it has no launch profiles, the files when the depot has none.
  EXPECT_EQ(text->find("config"), std::string::npos);
  EXPECT_EQ(text->find("files"), std::string::npos);

  // A depot without files for this platform records 0 bytes and no files.
  DepotManifest m;
  m.chunk_size = 4;
  // The size counts only files meant for the platform asked for. On mac the 9 bytes of a.exe drop
  // out and the 5 of b remain, not 14; with a.exe alone, linux gets 0.
  auto win = test::file_of("a.exe", test::pattern(9), 4);
  win.platforms = {Platform::windows};
  auto all = test::file_of("b", test::pattern(5), 4);
  m.files = {win, all};
  EXPECT_EQ(installed_depot_of("9", m, Platform::mac).install_size_bytes, 5u);
  m.files = {win};
  const InstalledDepot none = installed_depot_of("9", m, Platform::linux);
  EXPECT_EQ(none.install_size_bytes, 0u);
  EXPECT_TRUE(none.files.empty());
}

TEST(InstallState, ReadingIsLenient) {
  const std::string h = Multihash::of(std::string_view("x")).text();
  // The arguments are pasted in as raw JSON, so a number can be malformed on purpose. depot_files
  // lands inside the depot after its size and extra after last_updated, so each must be empty or
  // begin with a comma. version sets state_version, not the game's version, which stays "v".
  auto state_text = [&](std::string_view depot_files, std::string_view last_updated = "5",
                        std::string_view version = "1", std::string_view extra = "") {
    return fmt::format(
        R"({{"state_version":{},"version":"v","game_id":"g","branch":"b","platform":"linux",)"
        R"("installed_depots":[{{"depot_id":"1","install_size_bytes":3{}}}],"last_updated":{}{}}})",
        version, depot_files, last_updated, extra);
  };
  // What passes is unknown members, other state versions and trailing white space. What fails is a
  // missing or mistyped member the state needs, a malformed hash or number, invalid JSON or UTF-8,
  // and a member given twice, even one the reader does not know. The 43 characters of the short
  // hash are fewer than a whole hash text has.
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  } cases[] = {
      {"plain", state_text(fmt::format(R"(,"files":{{"a":"{}"}})", h)), true},
      {"unknown members", state_text(R"(,"later":1)", "5", "1", R"(,"future":{"x":[]})"), true},
      {"state version 0", state_text("", "5", "0"), true},
      {"state version 7", state_text("", "5", "7"), true},
      {"padded hash", state_text(fmt::format(R"(,"files":{{"a":"{}=="}})", h)), false},
      {"short hash", state_text(fmt::format(R"(,"files":{{"a":"{}"}})", h.substr(0, 43))), false},
      {"negative time", state_text("", "-1"), false},
      {"fractional time", state_text("", "1.5"), false},
      {"text after it", state_text("") + "x", false},
      {"white space after it", state_text("") + " \n\t\r", true},
      {"a member twice", state_text(R"(,"depot_id":"2")"), false},
      {"a member of the state twice", state_text("", "5", "1", R"(,"game_id":"h")"), false},
      {"the depots twice", state_text("", "5", "1", R"(,"installed_depots":[])"), false},
      {"an unknown member twice", state_text("", "5", "1", R"(,"future":1,"future":2)"), false},
      {"files as a list", state_text(R"(,"files":[])"), false},
      {"a file's hash as a number", state_text(R"(,"files":{"a":5})"), false},
      {"a depot that is no record",
       R"({"state_version":1,"version":"v","game_id":"g","branch":"b","platform":"linux","installed_depots":[5],"last_updated":1})",
       false},
      {"no depots",
       R"({"state_version":1,"version":"v","game_id":"g","branch":"b","platform":"linux","last_updated":1})",
       false},
      {"an unknown member that is no JSON", state_text("", "5", "1", R"(,"future":[1,])"), false},
      {"no platform",
       R"({"state_version":1,"version":"v","game_id":"g","branch":"b","installed_depots":[],"last_updated":1})",
       false},
      {"not UTF-8", "{\"state_version\":1,\"version\":\"\xff\"}", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no state file from the case before can be read by
    // mistake.
    TempDir dir;
    write_file(dir / ".ovsync", c.text);
    auto s = read_install_state(new_installation(dir.path(), Platform::linux));
    EXPECT_EQ(s.has_value(), c.readable) << c.name;
  }

  // A path given twice in `files` keeps its last hash.
  {
    TempDir twice;
    const std::string other = Multihash::of(std::string_view("y")).text();
    // The first "a" carries the hash of "x" and the second that of "y"; only the second may come
    // out. This is the exception to the refusal of repeated members above.
    write_file(twice / ".ovsync",
               state_text(fmt::format(R"(,"files":{{"a":"{}","a":"{}"}})", h, other)));
    auto s = read_install_state(new_installation(twice.path(), Platform::linux));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->installed_depots.at(0).files.at("a").text(), other);
  }

  // Rewriting drops what the reader does not know, and a state without config has no profiles.
  TempDir dir;
  const Installation inst = new_installation(dir.path(), Platform::linux);
  write_file(dir / ".ovsync", state_text("", "5", "1", R"(,"future":{"x":[]})"));
  auto s = read_install_state(inst);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->config.launch.empty());
  // The unknown member is lost because the writer works from the state in memory, which has no
  // place for it.
  ASSERT_TRUE(write_install_state(inst, *s));
  EXPECT_EQ(read_file(dir / ".ovsync").find("future"), std::string::npos);
}

// States of 8 MB of small values, far within the file's cap, where a tree of the values would
// take some 450 MiB: a member the reader does not know is stepped over and the state read; small
// values where the record wants others, and a record of many unknown members, are refused. Each
// reading holds a few MiB. A state of many files is read whole.
TEST(InstallState, AStateOfManySmallValuesIsReadWithinBoundedMemory) {
  constexpr std::size_t kBytes = 8'000'000;
  // 64 MiB over what the process held before the reading: room for the text and some working
  // memory, but far below what a tree of all the values would need.
  constexpr std::size_t kPeakBound = std::size_t{64} << 20;
  const std::string h = Multihash::of(std::string_view("x")).text();
  // Starts at 2 bytes and grows by 2, so it stops at exactly 8,000,000 bytes with 4,000,000 zeros;
  // the closing bracket makes it one byte longer.
  auto zeros = [] {
    std::string text = "[0";
    while (text.size() < kBytes) text += ",0";
    return text + "]";
  };
  auto state_text = [&](std::string_view depots, std::string_view extra) {
    return fmt::format(
        R"({{"state_version":1,"version":"v","game_id":"g","branch":"b","platform":"linux",)"
        R"("installed_depots":{},"last_updated":5{}}})",
        depots, extra);
  };
  const std::string depot = R"([{"depot_id":"1","install_size_bytes":3}])";
  // The names k0, k1 and so on all differ, so the refusal expected below cannot be put down to a
  // member given twice.
  std::string unknown_members = R"([{"depot_id":"1","install_size_bytes":3)";
  for (int i = 0; unknown_members.size() < kBytes; ++i)
    unknown_members += fmt::format(R"(,"k{}":0)", i);
  unknown_members += "}]";
  std::string files = R"([{"depot_id":"1","install_size_bytes":3,"files":{)";
  constexpr int kFiles = 100'000;
  for (int i = 0; i < kFiles; ++i)
    files += fmt::format(R"({}"data/file{}.bin":"{}")", i ? "," : "", i, h);
  files += "}}]";
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  } cases[] = {
      {"zeros in an unknown member", state_text(depot, R"(,"future":)" + zeros()), true},
      {"zeros in an unknown member of a depot",
       state_text(R"([{"depot_id":"1","install_size_bytes":3,"later":)" + zeros() + "}]", ""),
       true},
      {"zeros for the depots", state_text(zeros(), ""), false},
      {"zeros for the launch profiles",
       state_text(depot, R"(,"config":{"launch":)" + zeros() + "}"), false},
      {"zeros for the files",
       state_text(R"([{"depot_id":"1","install_size_bytes":3,"files":)" + zeros() + "}]", ""),
       false},
      {"a depot of many unknown members", state_text(unknown_members, ""), false},
      {"100000 files", state_text(files, ""), true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / ".ovsync", c.text);
    // VmHWM is the highest resident size the process has reached, so without this reset it would
    // still show the peak of an earlier case or of building the texts. The texts are in memory
    // already, which is why the bound is added to the resident size measured here rather than
    // taken alone.
    ASSERT_TRUE(orvane::testing::reset_peak());
    const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
    auto s = read_install_state(new_installation(dir.path(), Platform::linux));
    const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
    EXPECT_EQ(s.has_value(), c.readable) << c.name;
    EXPECT_LT(peak, before + kPeakBound)
        << c.name << ": peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
    // The case is found by its name, so a new name in the table has to be changed here as well.
    // file99999.bin is the last path generated, so finding it shows that the reading went on to
    // the end.
    if (s && c.name == "100000 files") {
      ASSERT_EQ(s->installed_depots.size(), 1u);
      EXPECT_EQ(s->installed_depots[0].files.size(), std::size_t{kFiles});
      EXPECT_EQ(s->installed_depots[0].files.at("data/file99999.bin").text(), h);
    }
  }
}

// A state laid out by hand (files out of order, before their depot's id, a path given twice)
// is rewritten in the writer's layout, with the files the whole reading gives.
TEST(InstallState, AStateLaidOutByHandIsRewrittenInTheWritersLayout) {
  const std::string a = Multihash::of(std::string_view("a")).text();
  const std::string b = Multihash::of(std::string_view("b")).text();
  // The first has its files out of order, the second puts them before the depot's id, and the
  // third repeats a path and is followed by a depot without files.
  const std::string depots[] = {
      fmt::format(R"([{{"depot_id":"1","install_size_bytes":2,"files":{{"z":"{}","a":"{}"}}}}])", a,
                  b),
      fmt::format(R"([{{"files":{{"z":"{}","a":"{}"}},"install_size_bytes":2,"depot_id":"1"}}])", a,
                  b),
      fmt::format(R"([{{"depot_id":"1","install_size_bytes":2,"files":{{"a":"{}","a":"{}"}}}},)"
                  R"({{"depot_id":"2","install_size_bytes":0}}])",
                  a, b),
  };
  GameConfig profiles;
  profiles.launch.push_back(LaunchProfile{"p", "Play", Platform::linux, "game", {}, {}, {}});
  for (const auto& d : depots) {
    TempDir dir;
    write_file(dir / ".ovsync",
               R"({"state_version":1,"version":"v","game_id":"g","branch":"b","platform":"linux",)"
               R"("installed_depots":)" +
                   d + R"(,"last_updated":5})");
    const auto inst = new_installation(dir.path(), Platform::linux);
    auto expected = read_install_state(inst);
    ASSERT_TRUE(expected) << d;
    // Only the config is replaced in the state just read, so the comparison below also fails if
    // the refresh touches anything else, such as last_updated, which must stay 5.
    expected->config = profiles;
    ASSERT_EQ(refresh_launch_config(inst, profiles), true) << d;
    EXPECT_EQ(read_file(dir / ".ovsync"), install_state_text(*expected).value()) << d;
  }
}

TEST(InstallState, AnUnfinishedRunIsRecordedBesideWhatTheFolderHeld) {
  TempDir dir;
  const Installation inst = new_installation(dir.path(), Platform::linux);
  InstallState s = golden_state();
  // The arguments are the game, the version left, the version wanted, and whether the run is a
  // roll-back.
  s.unfinished = run_under_way("pellix", "1.4.2", "1.5.0", false);
  s.unfinished->aside = ".ovaside";
  ASSERT_TRUE(write_install_state(inst, s));
  EXPECT_EQ(read_install_state(inst), s);
  EXPECT_FALSE(is_repair(*s.unfinished));
  // The record is a member of its own, in the shape every record of work under way has: the
  // rest of the file is what it was without it, so a reader that does not know it sees the
  // version the folder held before.
  const std::string text = read_file(dir / ".ovsync");
  const std::string golden =
      read_file(std::filesystem::path(QUARN_FIXTURES) / "install_state.golden.json");
  // Runs from the member's name to the end of the text, so the comparison also proves that the
  // record is the last member. If the name were missing, substr would throw and fail the test.
  const std::string record = text.substr(text.find(R"("underWay")"));
  EXPECT_EQ(record, R"("underWay": [
    {
      "operation": "update",
      "subject": "pellix",
      "from": "1.4.2",
      "to": "1.5.0",
      "aside": ".ovaside",
      "stage": "begun"
    }
  ]
})") << text;
  EXPECT_EQ(text.find(R"("unfinished")"), std::string::npos) << text;
  // The cut drops the golden text's closing brace and the newline before it. What remains must
  // open the new text unchanged, since there a comma and the record follow at that point.
  EXPECT_TRUE(text.starts_with(golden.substr(0, golden.rfind('}') - 1))) << text;
  EXPECT_EQ(read_install_state(inst)->version, "1.4.2");

  // The same version on both sides is what makes a run a repair; 1.4.2 to 1.5.0 above was not one.
  s.unfinished = run_under_way("pellix", "1.4.2", "1.4.2", false);
  EXPECT_TRUE(is_repair(*s.unfinished));
  ASSERT_TRUE(write_install_state(inst, s));
  EXPECT_EQ(read_install_state(inst), s);
  s.unfinished = run_under_way("pellix", "1.4.2", "1.3.0", true);
  EXPECT_EQ(s.unfinished->operation, RunUnderWay::Operation::roll_back);
  ASSERT_TRUE(write_install_state(inst, s));
  EXPECT_EQ(read_install_state(inst), s);

  // A file written before the record had that shape holds it as "unfinished": read as the same
  // record, of the state's game, a repair when both sides are one version. A record that lacks
  // a side is not guessed at.
  const std::string head =
      R"({"state_version":1,"version":"v","game_id":"g","branch":"b","platform":"linux",)"
      R"("installed_depots":[],"last_updated":1,)";
  struct Row {
    const char* name;
    std::string record;
    // Empty means that the whole state must be refused, not merely read without its record.
    std::optional<RunUnderWay> read;
  };
  // The older shape names no game, so the expected subject "g" has to come from the game_id in
  // head. In the last row the direction is w to v, with the operation itself saying that it is a
  // roll-back.
  const Row rows[] = {
      {"an update", R"("unfinished":{"from_version":"v","to_version":"w"})",
       run_under_way("g", "v", "w", false)},
      {"a repair", R"("unfinished":{"from_version":"v","to_version":"v"})",
       run_under_way("g", "v", "v", false)},
      {"a side missing", R"("unfinished":{"from_version":"v"})", std::nullopt},
      {"the shared shape",
       R"("underWay":[{"operation":"roll-back","subject":"g","from":"w","to":"v",)"
       R"("stage":"begun"}])",
       run_under_way("g", "w", "v", true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // head ends in a comma, so the record becomes the last member and the brace closes the state.
    write_file(dir / ".ovsync", head + row.record + "}");
    const auto read = read_install_state(inst);
    ASSERT_EQ(read.has_value(), row.read.has_value());
    if (read) {
      EXPECT_EQ(read->unfinished, row.read);
    }
  }
}

TEST(InstallState, PresenceFollowsLinks) {
  TempDir dir;
  const Installation inst = new_installation(dir.path(), Platform::linux);
  EXPECT_FALSE(has_install_state(inst));
  EXPECT_FALSE(read_install_state(inst));
  // The target is never created, so the link exists but leads nowhere, and that counts as no
  // state.
  std::filesystem::create_symlink(dir / "missing", dir / ".ovsync");
  EXPECT_FALSE(has_install_state(inst));
  // Removes the link itself; the folder made next needs the name to be free.
  std::filesystem::remove(dir / ".ovsync");
  std::filesystem::create_directory(dir / ".ovsync");
  // Presence asks only whether something is there, so a folder of that name counts although it
  // cannot be read. A caller must still handle a failed read after a positive answer.
  EXPECT_TRUE(has_install_state(inst));
  EXPECT_FALSE(read_install_state(inst));
}

TEST(InstallState, WriteFailures) {
  // A folder that does not exist is not created for the state file.
  TempDir dir;
  auto missing =
      write_install_state(new_installation(dir / "gone", Platform::linux), golden_state());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ContentError::Kind::io);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  // Nor is a relative or empty install directory written into.
  EXPECT_FALSE(write_install_state(new_installation("", Platform::linux), golden_state()));
  EXPECT_FALSE(
      write_install_state(new_installation("relative/dir", Platform::linux), golden_state()));
  // Text the serialiser cannot write.
  InstallState bad = golden_state();
  // The byte ff never occurs in UTF-8. The error kind sets a state that cannot be put into text
  // apart from a disk failure, which is io.
  bad.version = "\xff";
  EXPECT_EQ(write_install_state(new_installation(dir.path(), Platform::linux), bad).error().kind(),
            ContentError::Kind::manifest_parse);

  // A text longer than the reader takes: refused, the old file kept; one as long is written.
  const std::string golden =
      read_file(std::filesystem::path(QUARN_FIXTURES) / "install_state.golden.json");
  write_file(dir / ".ovsync", "old");
  // The last argument is the most bytes the text may take. One byte less than the golden text is
  // refused and exactly its length is accepted further down, so the limit is inclusive.
  auto too_long = write_install_state(new_installation(dir.path(), Platform::linux), golden_state(),
                                      golden.size() - 1);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), ContentError::Kind::io);
  EXPECT_EQ(too_long.error().io_error(), std::errc::file_too_large);
  // The first figure is what the text needs and the second is the limit passed in.
  EXPECT_EQ(too_long.error().message(),
            fmt::format("io: the install state would take {} bytes, more than the {} a state "
                        "file may hold (the files of the largest depot manifest the launcher "
                        "takes)",
                        golden.size(), golden.size() - 1));
  EXPECT_EQ(read_file(dir / ".ovsync"), "old");
  ASSERT_TRUE(write_install_state(new_installation(dir.path(), Platform::linux), golden_state(),
                                  golden.size()));
  EXPECT_EQ(read_file(dir / ".ovsync"), golden);

  // A folder the writer may not write: the old file stays.
  ::chmod(dir.path().c_str(), 0755);
  // Mode 0755 on the parent lets another user reach this folder, and 0555 then lets that user
  // enter and read it but not create or rename files in it, which replacing the state requires.
  std::filesystem::create_directory(dir / "locked");
  write_file(dir / "locked/.ovsync", "old");
  ::chmod((dir / "locked").c_str(), 0555);
  // Root is not held back by permission bits, so the write has to run without privileges. The
  // outcome returns as a number that tells which check failed: 1 the write succeeded, 2 the wrong
  // kind of error, 3 the wrong message, 0 all as expected.
  const int code = orvane::testing::run_unprivileged([&] {
    auto r = write_install_state(new_installation(dir / "locked", Platform::linux), golden_state());
    if (r) return 1;
    if (r.error().kind() != ContentError::Kind::io) return 2;
    // The message must name the state file itself, not the temporary file that would have been
    // renamed over it.
    return r.error().message() ==
                   "io: " + (dir / "locked/.ovsync").string() + ": Permission denied (os error 13)"
               ? 0
               : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(dir / "locked/.ovsync"), "old");
}

}  // namespace
}  // namespace quarn
