/*
 * Checks how a file on disk is judged against its manifest entry and what is done with the
 * verdict. check_file compares content with the chunk hashes, the root hash and an optional patch
 * base; verify_file_job runs it, fixes permissions, reports to a sink and sends what still needs
 * work over a channel. Permits for workers and memory, and the stop flags, travel with the job, so
 * the tests also look at what is left in the semaphores afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "quarn-core/verify/apply_file_permissions.hpp"
#include "quarn-core/verify/file_check.hpp"
#include "quarn-core/verify/verify_file_job.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "test_helpers.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using Kind = FileCheck::Kind;
using orvane::platform::sync::Semaphore;
using orvane::platform::sync::SharedFlag;

// With this size a file of 3000 bytes has three chunks: 1024, 1024 and 952.
constexpr std::uint32_t kChunk = 1024;

// The content is what the manifest expects, not what lies at the path; a test makes a mismatch by
// writing something else there. No patch base is set, so tests that need one add its hash.
FileCheckInput input_for(const fs::path& path, const std::vector<std::uint8_t>& content,
                         std::uint32_t chunk = kChunk) {
  const ManifestFile f = test::file_of("f.bin", content, chunk);
  return {"f.bin", path, f.chunks, f.size, f.root_hash, chunk, std::nullopt};
}

// The mask drops the file type and keeps the permission and set-id bits. The struct starts zeroed,
// so a failed stat reads as mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Chunks of a power of two are hashed as subtrees of the file's tree, anywhere and on several
// threads (the large chunks span several threads' work); other sizes in order.
TEST(CheckFile, Verdicts) {
  // Two powers of two and two other sizes, each once small and once large, so that both ways of
  // hashing are covered.
  for (const std::uint32_t chunk : {1024u, 1000u, 1u << 20, 3000000u}) {
    SCOPED_TRACE(chunk);
    const auto content = test::pattern(4 * chunk + 100);  // five chunks, the last short
    auto third_changed = content;
    // Offset 2 * chunk + 5 lies in the third chunk, hence the map 1, 1, 0, 1, 1.
    third_changed[2 * chunk + 5] ^= 1;
    // Shortens the last chunk from 100 bytes to 99, so that one alone fails.
    const auto one_short = std::vector<std::uint8_t>(content.begin(), content.end() - 1);
    auto longer = content;
    // All five chunks still match; the extra byte behind them is enough to make the file changed.
    longer.push_back(7);
    const auto old_version = test::pattern(3 * chunk, 77);

    // In the map, 1 marks a chunk already right on disk and 0 one that is not. It has an entry for
    // each chunk of a changed file and is empty for the other verdicts.
    struct Case {
      std::string name;
      std::optional<std::vector<std::uint8_t>> on_disk;  // none: nothing there
      bool directory = false;
      bool patch = false;
      Kind kind;
      std::vector<std::uint8_t> map;
    } cases[] = {
        {"up to date", content, false, false, Kind::up_to_date, {}},
        {"missing", std::nullopt, false, false, Kind::missing, {}},
        {"a directory there", std::nullopt, true, false, Kind::changed, {0, 0, 0, 0, 0}},
        {"third chunk changed", third_changed, false, false, Kind::changed, {1, 1, 0, 1, 1}},
        {"one byte short", one_short, false, false, Kind::changed, {1, 1, 1, 1, 0}},
        {"one byte longer", longer, false, false, Kind::changed, {1, 1, 1, 1, 1}},
        {"the patch base, of another length",
         old_version,
         false,
         true,
         Kind::matches_patch_base,
         {}},
        {"up to date with a patch", content, false, true, Kind::up_to_date, {}},
        {"changed with a patch", third_changed, false, true, Kind::changed, {1, 1, 0, 1, 1}},
        {"empty", std::vector<std::uint8_t>{}, false, false, Kind::changed, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
      TempDir dir;
      const fs::path path = dir / "f.bin";
      if (c.on_disk) write_file(path, test::as_text(*c.on_disk));
      if (c.directory) fs::create_directory(path);
      FileCheckInput in = input_for(path, content, chunk);
      // The root hash takes precedence: a file that is already up to date stays so even when a
      // patch is on offer.
      if (c.patch) in.patch_base_hash = Multihash::of(old_version);
      auto v = check_file(in, {});
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(v->kind, c.kind) << c.name;
      EXPECT_EQ(v->chunk_map, c.map) << c.name;
      // The verdict carries the bytes it hashed, so the patch can be applied to exactly those.
      if (c.kind == Kind::matches_patch_base) {
        EXPECT_TRUE(std::ranges::equal(v->content, old_version));
      }
    }
  }
}

TEST(CheckFile, InconsistentListsAndDisagreements) {
  TempDir dir;
  const auto content = test::pattern(3000);
  write_file(dir / "f", test::as_text(content));
  FileCheckInput in = input_for(dir / "f", content);

  // A chunk size above the bound is no chunk list: the whole file is hashed.
  FileCheckInput huge = in;
  huge.chunk_size = 64u << 20;
  // A single chunk of 64 MiB would cover the 3000 bytes, so the count fits and the size bound is
  // what makes the list inconsistent.
  huge.chunks.resize(1);
  EXPECT_FALSE(huge.chunks_consistent());
  EXPECT_EQ(check_file(huge, {})->kind, Kind::up_to_date);
  FileCheckInput zero = in;
  // A chunk size of zero must not be divided by; the root hash decides alone.
  zero.chunk_size = 0;
  EXPECT_EQ(check_file(zero, {})->kind, Kind::up_to_date);
  zero.root_hash = Multihash::of(std::string_view("other"));
  // Without a usable chunk list nothing can be kept, yet the map still has one entry for each of
  // the three listed hashes.
  EXPECT_EQ(check_file(zero, {})->chunk_map, std::vector<std::uint8_t>(3, 0));
  zero.size = 1;
  EXPECT_EQ(check_file(zero, {})->kind, Kind::changed);

  // Chunks that match a root hash that does not: a manifest at odds with itself.
  const orvane::testing::LogCapture logs("warn");
  FileCheckInput odd = in;
  // Each chunk matches its own hash, but the map comes back all zeros: when the two kinds of hash
  // disagree, no chunk is kept.
  odd.root_hash = Multihash::of(std::string_view("other"));
  auto v = check_file(odd, {});
  EXPECT_EQ(v->kind, Kind::changed);
  EXPECT_EQ(v->chunk_map, std::vector<std::uint8_t>(3, 0));
  const auto warned = logs.find("chunk hashes and root hash disagree; refetching the file");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("path"), "f.bin");

  // An empty file with no chunks is up to date against the hash of nothing.
  write_file(dir / "e", "");
  FileCheckInput empty{"e",    dir / "e",   {}, 0, Multihash::of(std::string_view("")),
                       kChunk, std::nullopt};
  EXPECT_EQ(check_file(empty, {})->kind, Kind::up_to_date);
}

TEST(CheckFile, StopsAndHolds) {
  TempDir dir;
  const auto content = test::pattern(10 * kChunk);
  write_file(dir / "f", test::as_text(content));
  FileCheckInput in = input_for(dir / "f", content);
  int calls = 0;
  // The stop function is asked repeatedly during the check. Its third answer ends it without a
  // verdict, and it is not asked again.
  EXPECT_FALSE(check_file(in, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  // From here the file on disk is the patch base and the wanted content is something else.
  in.patch_base_hash = Multihash::of(content);
  in.root_hash = Multihash::of(std::string_view("new"));
  EXPECT_FALSE(check_file(in, [] { return true; }));
  // Refused the memory for the whole content: checked by streaming, so no patch base.
  std::uint64_t asked = 0;
  // The third argument is asked, with the file's size of 10240, whether the content may be held in
  // memory. On a refusal the check still gives a verdict.
  auto v = check_file(in, {}, [&](std::uint64_t n) {
    asked = n;
    return false;
  });
  EXPECT_EQ(asked, content.size());
  EXPECT_EQ(v->kind, Kind::changed);
  EXPECT_EQ(check_file(in, {}, [](std::uint64_t) { return true; })->kind, Kind::matches_patch_base);
}

TEST(CheckFile, AnUnreadableFileIsChanged) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto content = test::pattern(2000);
  write_file(dir / "f", test::as_text(content));
  ::chmod((dir / "f").c_str(), 0);
  // Root could read the file despite mode 0. Being unreadable is a verdict and not an error: both
  // chunks of the 2000 bytes are marked 0.
  const int code = orvane::testing::run_unprivileged([&] {
    auto v = check_file(input_for(dir / "f", content), {});
    return v && v->kind == Kind::changed && v->chunk_map == std::vector<std::uint8_t>{0, 0} ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(ApplyFilePermissions, Modes) {
  TempDir dir;
  const fs::path f = dir / "f";
  // The first permission is executable, the second read-only; an unset one leaves that side alone.
  // With both set, 0600 becomes 0755 and then loses its write bits, giving 0555.
  struct Case {
    mode_t before;
    FilePermissions perms;
    mode_t after;
  } cases[] = {
      {0644, {true, std::nullopt}, 0755}, {0755, {false, std::nullopt}, 0644},
      {0640, {std::nullopt, true}, 0440}, {0444, {std::nullopt, false}, 0644},
      {0600, {true, true}, 0555},         {0600, {std::nullopt, std::nullopt}, 0600},
  };
  for (const auto& c : cases) {
    write_file(f, "x");
    ::chmod(f.c_str(), c.before);
    // A difference is reported just when applying would change the mode, so the last row, with
    // nothing set, reports none.
    EXPECT_EQ(permissions_differ(f, c.perms), c.before != c.after);
    ASSERT_TRUE(apply_file_permissions(f, c.perms));
    EXPECT_EQ(mode_of(f), c.after) << std::oct << c.before;
    EXPECT_FALSE(permissions_differ(f, c.perms));
    // Some rows leave the file without write permission, which could stop the next write_file.
    fs::remove(f);
  }
  auto missing = apply_file_permissions(dir / "none", {true, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "io: No such file or directory (os error 2)");
  // For a missing file the query answers no, while applying returns the error.
  EXPECT_FALSE(permissions_differ(dir / "none", {true, std::nullopt}));
}

// Keeps the far ends of a job, its sink, its worker semaphore and its receiver, so a test can look
// at them after the job has been moved away.
struct JobRig {
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  // A single permit: each rig is meant for one job, and its return is easy to see.
  std::shared_ptr<Semaphore> workers = Semaphore::create(1);
  std::optional<CheckReceiver> receiver;

  // Opens a new channel for the job and keeps the receiving end, so receiver is empty until this
  // has been called.
  VerifyJob job(FileCheckInput in) {
    auto [tx, rx] = open_check_channel();
    receiver.emplace(std::move(rx));
    VerifyJob j;
    j.input = std::move(in);
    // Any number but the default would do; the test below expects it back in the message.
    j.index = 4;
    j.sink = sink;
    j.results = std::move(tx);
    j.worker = workers->acquire();
    return j;
  }
};

TEST(VerifyFileJob, ReportsAndSends) {
  TempDir dir;
  const auto content = test::pattern(3000);
  write_file(dir / "f.bin", test::as_text(content));
  ::chmod((dir / "f.bin").c_str(), 0644);

  {
    // Correct, but not executable as the manifest says: fixed, reported, nothing sent.
    JobRig rig;
    VerifyJob j = rig.job(input_for(dir / "f.bin", content));
    j.permissions = FilePermissions{true, std::nullopt};
    verify_file_job(std::move(j));
    EXPECT_EQ(mode_of(dir / "f.bin"), 0755u);
    EXPECT_EQ(rig.sink->lines(),
              (std::vector<std::string>{"verified f.bin", "skipped f.bin 0 3000"}));
    // An up-to-date file needs no further work, so no message is waiting.
    EXPECT_FALSE(rig.receiver->receive());
    // The worker permit comes back even though nothing was sent.
    EXPECT_EQ(rig.workers->available(), 1u);
  }
  {
    // Changed: reported and sent with its index.
    JobRig rig;
    auto other = content;
    // Changes what the manifest expects, not the disk: the first chunk differs and the map is 0,
    // 1, 1.
    other[0] ^= 1;
    verify_file_job(rig.job(input_for(dir / "f.bin", other)));
    EXPECT_EQ(rig.sink->lines(), (std::vector<std::string>{"verified f.bin"}));
    auto m = rig.receiver->receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, 4u);
    EXPECT_EQ(std::get<FileCheck>(m->result).chunk_map, (std::vector<std::uint8_t>{0, 1, 1}));
  }
  {
    // A patch base: its memory permits travel with the message, and content above the
    // allowance takes more of them.
    JobRig rig;
    auto pool = Semaphore::create(10);
    // The manifest wants 10 bytes, so the 3000 on disk cannot be up to date and match as the patch
    // base instead.
    FileCheckInput in = input_for(dir / "f.bin", test::pattern(10));
    in.patch_base_hash = Multihash::of(content);
    VerifyJob j = rig.job(in);
    // Two of ten permits are taken up front. The content exceeds the allowance of 1000, so the job
    // takes one more: 3 in the message, 7 in the pool.
    j.memory = pool->acquire(2);
    j.memory_pool = pool;
    j.content_allowance = 1000;
    verify_file_job(std::move(j));
    auto m = rig.receiver->receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<FileCheck>(m->result).kind, Kind::matches_patch_base);
    EXPECT_EQ(m->memory.count(), 3u);
    EXPECT_EQ(pool->available(), 7u);
    // Destroying the message gives the permits back, so the memory counts as used for as long as
    // the content is kept.
    m.reset();
    EXPECT_EQ(pool->available(), 10u);
  }
  {
    // No memory left for the content: not held, checked by streaming instead.
    JobRig rig;
    // With no permits at all the job must not wait for one; it has to go on without holding the
    // content.
    auto pool = Semaphore::create(0);
    FileCheckInput in = input_for(dir / "f.bin", test::pattern(10));
    in.patch_base_hash = Multihash::of(content);
    VerifyJob j = rig.job(in);
    j.memory_pool = pool;
    verify_file_job(std::move(j));
    auto m = rig.receiver->receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<FileCheck>(m->result).kind, Kind::changed);
  }
  {
    // Paused: no report, no message, the run's paused flag set.
    JobRig rig;
    VerifyJob j = rig.job(input_for(dir / "f.bin", content));
    // Copied before the job is moved away; copies share one flag, so the test sees what the job
    // sets.
    const SharedFlag paused = j.paused;
    j.pause.set();
    verify_file_job(std::move(j));
    EXPECT_TRUE(paused.is_set());
    EXPECT_TRUE(rig.sink->lines().empty());
    EXPECT_FALSE(rig.receiver->receive());
  }
  {
    // A receiver that went away stops the check too.
    JobRig rig;
    VerifyJob j = rig.job(input_for(dir / "f.bin", content));
    const SharedFlag paused = j.paused;
    // Closed before the job runs and with no pause requested. The file is correct, so the closed
    // channel is what stops the check.
    rig.receiver->close();
    verify_file_job(std::move(j));
    EXPECT_TRUE(paused.is_set());
  }
}

TEST(VerifyFileJob, APermissionFailureIsSent) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto content = test::pattern(100);
  write_file(dir / "f.bin", test::as_text(content));
  ::chmod((dir / "f.bin").c_str(), 0644);
  // The unprivileged user may read the file but does not own it, so the content check passes and
  // chmod is refused. The codes 1 and 2 tell a wrong report from a wrong error text.
  const int code = orvane::testing::run_unprivileged([&] {
    JobRig rig;
    VerifyJob j = rig.job(input_for(dir / "f.bin", content));
    j.permissions = FilePermissions{true, std::nullopt};
    verify_file_job(std::move(j));
    auto m = rig.receiver->receive();
    // The file is reported as verified but not as skipped, since its permissions are still wrong.
    if (!m || rig.sink->lines() != std::vector<std::string>{"verified f.bin"}) return 1;
    // The result holds either a FileCheck or an error text; here it must be the text, prefixed
    // with the step that failed.
    return std::get<std::string>(m->result) ==
                   "fixing permissions: io: Operation not permitted (os error 1)"
               ? 0
               : 2;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quarn
