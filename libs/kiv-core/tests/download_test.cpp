// Verified, resumable downloads against the fake package repository, which speaks real HTTP on
// 127.0.0.1 and 127.0.0.2 and logs every request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/download/package_fetch.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/json/serialize.hpp"
#include "repo_doubles.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using orvane::platform::hash::Sha256;
using orvane::platform::hash::to_hex;

using Fake = t::FakeKivRegistry;
using t::KivReply;

// Drives download_to_file, and at the end fetch_and_verify_package, against a local server, then
// judges the outcome by three things: the error text, the part file on disk and the requests the
// server logged. The fixture serves one generated body under several names, and request()
// describes a download of it that each test then bends. Replies are scripted per path before the
// download starts. Most tests turn on the part file: whether a failure keeps it decides if the
// next attempt resumes with a Range header or begins again.
std::string body_for_tests() {
  std::string b(3 << 20, '\0');
  // Bits 13 to 20 of the product, so a byte follows from its offset alone: offset 0 gives 0x00,
  // offset 1 gives 0xBB. A resume that appends from the wrong offset therefore shows up in the
  // comparison.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
  return b;
}

class Downloads : public ::testing::Test {
 protected:
  Downloads()
      : body_(body_for_tests()),
        server_(root_.path(), 0, {"127.0.0.2"}),
        loop_(std::move(*new_download_loop())) {
    // Paths that have no file here, such as /wrong.zip or /redirect, exist only through the
    // replies a test sets up for them.
    for (const auto* name : {"a.zip", "cut.zip", "416.zip", "auth.zip", "slow.zip", "chunked.zip"})
      t::write_file(root_ / name, body_);
  }
  // Describes a download that should succeed: size and digest are those of `body_`, and the
  // listing is on the same origin as the archive.
  DownloadRequest request(std::string_view path) {
    DownloadRequest r;
    r.size = body_.size();
    // The part path depends on package and version, not on the URL, so requests for different
    // paths in one test share a part file. Tests remove or overwrite it where that matters.
    r.dest = download_part_path(dir_.path(), "com.x", "1.0.0");
    // The query stands for a credential in the URL; the expected messages below are built without
    // it, so an error that quoted it would fail.
    r.url = server_.url(path) + "?token=secret";
    r.listing_url = server_.url("/index.json");
    r.sha256 = to_hex(Sha256::hash(body_));
    return r;
  }
  // Same port but another address, which makes it a different origin from the listing's.
  std::string url_on_second_host(std::string_view path) const {
    return fmt::format("http://127.0.0.2:{}{}", server_.port(), path);
  }
  std::vector<t::KivRequest> log() const { return server_.requests(); }
  // Gives "" for an absent header as well as for an empty one. Tests that must know a header was
  // not sent ask the request itself.
  static std::string header(const t::KivRequest& r, std::string_view name) {
    return r.header(name).value_or("");
  }

  // The order matters: the server is built on `root_`, so the folder has to be declared before it.
  // Destruction runs backwards, so the transfer loop goes before the server it talks to.
  std::string body_;
  t::TempDir root_;
  Fake server_;
  std::unique_ptr<orvane::platform::http::TransferLoop> loop_;
  t::TempDir dir_;
};

// Follows one part file through its states: cut off and resumed, complete, and shorter than the
// archive against servers that do not honour the Range.
TEST_F(Downloads, ResumesRestartsAndReuses) {
  auto req = request("/cut.zip");
  EXPECT_EQ(req.dest.filename(), ".kiv-com.x_1.0.0.zip.part");
  KivReply cut;
  cut.cut_after = body_.size() / 2;
  // One scripted reply covers one request, so the first attempt is cut at 1572864 of 3145728 bytes
  // and the second is served from the file.
  server_.script("/cut.zip", {cut});
  auto failed = download_to_file(*loop_, req);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<KivError::Network>()) << failed.error().message();
  // Taken from the disk instead of from the cut, because fewer bytes than the server sent may have
  // been written.
  const auto kept = fs::file_size(req.dest);
  ASSERT_GT(kept, 0u);
  ASSERT_TRUE(download_to_file(*loop_, req)) << "resume";
  auto got = log();
  // Two requests for two calls: the failed attempt did not retry by itself.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(header(got[1], "Range"), fmt::format("bytes={}-", kept));
  EXPECT_EQ(got[1].status, 206);
  EXPECT_EQ(header(got[1], "User-Agent"), "kiv/1.0.2");
  EXPECT_EQ(t::read_file(req.dest), body_);

  // Complete: no request at all.
  server_.clear_requests();
  ASSERT_TRUE(download_to_file(*loop_, req));
  EXPECT_TRUE(log().empty());

  // A shorter part file against a server that ignores Range, then one that answers 416 once.
  KivReply whole;
  whole.ignore_range = true;
  server_.script("/a.zip", {whole});
  server_.script("/416.zip", {KivReply::status_with(416, "")});
  for (const auto* path : {"/a.zip", "/416.zip"}) {
    SCOPED_TRACE(path);
    server_.clear_requests();
    // Here the first 1000 bytes are right, so only the server's answer decides whether they are
    // used.
    t::write_file(req.dest, body_.substr(0, 1000));
    auto r = request(path);
    std::uint64_t last = 0;
    ASSERT_TRUE(download_to_file(*loop_, r, [&](std::uint64_t done, auto) { last = done; }));
    EXPECT_EQ(t::read_file(r.dest), body_);
    EXPECT_EQ(last, body_.size());
    const auto seen = log();
    // A server that ignores Range answers 200 with the whole body, which replaces the 1000 bytes
    // within the same request. After a 416 a second request is needed, and it must carry no Range.
    ASSERT_EQ(seen.size(), std::string_view(path) == "/416.zip" ? 2u : 1u);
    EXPECT_EQ(seen.back().status, 200);
    EXPECT_EQ(header(seen.back(), "Range"),
              std::string_view(path) == "/416.zip" ? "" : "bytes=1000-");
  }
}

// A slow stream arrives whole in many pieces; a body without Content-Length is taken to its end
// and judged by its digest, with or without a listed size.
TEST_F(Downloads, SlowAndUnsizedBodies) {
  KivReply slow;
  // 3 MiB in pieces of 256 KiB is 12 pieces; the chunked reply below takes 32 of at most 100,000
  // bytes.
  slow.piece_size = 256 << 10;
  slow.piece_pause = std::chrono::milliseconds(20);
  server_.always("/slow.zip", slow);
  KivReply chunked;
  chunked.chunked = true;
  chunked.piece_size = 100'000;
  server_.always("/chunked.zip", chunked);
  struct Case {
    const char* path;
    bool sized;
  };
  for (const auto& c :
       {Case{"/slow.zip", true}, Case{"/chunked.zip", true}, Case{"/chunked.zip", false}}) {
    SCOPED_TRACE(fmt::format("{} sized={}", c.path, c.sized));
    server_.clear_requests();
    auto req = request(c.path);
    if (!c.sized) req.size.reset();
    std::vector<std::uint64_t> progress;
    auto got = download_to_file(*loop_, req, [&](std::uint64_t done, auto total) {
      progress.push_back(done);
      // The total handed to the callback is the listed size, and stays empty when the listing
      // gives none, even if the server knows it.
      EXPECT_EQ(total, req.size);
    });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(t::read_file(req.dest), body_);
    // Set below the 12 pieces sent, so pieces that arrive joined do not fail the test, while a
    // body delivered in one go does.
    EXPECT_GE(progress.size(), 8u);
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    EXPECT_EQ(progress.back(), body_.size());
    // A complete part file would satisfy the next case without a request.
    fs::remove(req.dest);
  }
  // A chunked body cut short is a receiving failure, named without the query.
  KivReply cut = chunked;
  // Cut after 1 MiB of 3. With no Content-Length to compare against, only the missing end of the
  // chunked body tells that it is incomplete.
  cut.cut_after = 1 << 20;
  server_.script("/chunked.zip", {cut});
  auto req = request("/chunked.zip");
  auto failed = download_to_file(*loop_, req);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<KivError::Network>()) << failed.error().message();
  EXPECT_EQ(failed.error().message().find("secret"), std::string::npos);
}

TEST_F(Downloads, WrongBodyAndStatusErrors) {
  server_.always("/wrong.zip", KivReply::status_with(200, "not the archive"));
  auto req = request("/wrong.zip");
  // The 15-byte reply would not fit the listed 3 MiB; without a size the digest alone has to
  // reject it.
  req.size.reset();
  auto got = download_to_file(*loop_, req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            fmt::format("SHA-256 mismatch for {}: expected {}, got {}", server_.url("/wrong.zip"),
                        req.sha256, to_hex(Sha256::hash("not the archive"))));
  // Bytes that failed the digest are no base for a resume, so the part file is gone, unlike after
  // a network failure.
  EXPECT_FALSE(fs::exists(req.dest));

  server_.always("/auth.zip", KivReply::status_with(401, "sign in"));
  got = download_to_file(*loop_, request("/auth.zip"));
  ASSERT_FALSE(got);
  // The server's own text is passed on behind the status, and the URL again appears without its
  // query.
  EXPECT_EQ(got.error().message(), server_.url("/auth.zip") + ": HTTP 401: sign in");
}

// A 401 makes the download refresh the credential once and repeat the request; the user sees only
// the success.
TEST_F(Downloads, RenewedCredentialCostsOneRequest) {
  server_.unauthorized_until_authorization_changes("/auth.zip");
  auto req = request("/auth.zip");
  auto cred = std::make_shared<testing::ScriptedCredential>("Bearer old", "Bearer new");
  req.credential = cred;
  ASSERT_TRUE(download_to_file(*loop_, req));
  const auto seen = log();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header(seen[0], "Authorization"), "Bearer old");
  EXPECT_EQ(header(seen[1], "Authorization"), "Bearer new");
  EXPECT_EQ(cred->refreshes, 1);

  // A credential with nothing new: the 401 stands, after one request.
  fs::remove(req.dest);
  server_.clear_requests();
  server_.always("/auth.zip", KivReply::status_with(401, "sign in"));
  req.credential = std::make_shared<testing::ScriptedCredential>("Bearer old");
  auto got = download_to_file(*loop_, req);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<KivError::Http>());
  EXPECT_EQ(log().size(), 1u);
}

// Repository headers and the credential stay with the listing's origin; the version's own
// header goes to the archive's host; Range survives a redirect to another host.
TEST_F(Downloads, HeadersFollowTheirOrigins) {
  auto cred = std::make_shared<testing::ScriptedCredential>("Bearer s");
  auto req = request("/a.zip");
  // The listing stays on the first host while the archive is on the second, so only the version's
  // own header may go out.
  req.url = url_on_second_host("/a.zip");
  req.headers = {{"X-Version", "v"}};
  req.repository_headers = {{"X-Repo", "r"}};
  req.credential = cred;
  ASSERT_TRUE(download_to_file(*loop_, req));
  auto seen = log();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "X-Version"), "v");
  EXPECT_FALSE(seen[0].header("X-Repo"));
  EXPECT_FALSE(seen[0].header("Authorization"));

  server_.clear_requests();
  server_.always("/redirect", KivReply::redirect(url_on_second_host("/a.zip")));
  // Now the URL shares the listing's origin, so the first hop carries the repository header and
  // the credential, and the redirect to the other host must drop both.
  req = request("/redirect");
  req.repository_headers = {{"X-Repo", "r"}};
  req.credential = cred;
  t::write_file(req.dest, body_.substr(0, 5000));
  auto got = download_to_file(*loop_, req);
  ASSERT_TRUE(got) << got.error().message();
  seen = log();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header(seen[0], "X-Repo"), "r");
  EXPECT_EQ(header(seen[0], "Authorization"), "Bearer s");
  EXPECT_EQ(seen[1].host, "127.0.0.2");
  EXPECT_FALSE(seen[1].header("X-Repo"));
  EXPECT_FALSE(seen[1].header("Authorization"));
  // Had the redirect lost the Range, the second host would answer 200 with the whole body and the
  // 5000 bytes would be fetched again.
  EXPECT_EQ(header(seen[1], "Range"), "bytes=5000-");
  EXPECT_EQ(seen[1].status, 206);
}

// A server that keeps sending is stopped a little past the listed size, or at the cap when no
// size is listed, whether it announced its length or not; the part file goes with it.
TEST_F(Downloads, BodiesPastTheirBoundAreStoppedAndRemoved) {
  KivReply announced;
  // 64 MiB, far past the limits below. One reply announces that length and the other, being
  // chunked, does not, so the limit cannot rest on Content-Length alone.
  announced.generated_size = std::size_t{64} << 20;
  KivReply unannounced = announced;
  unannounced.chunked = true;
  server_.always("/long.zip", announced);
  server_.always("/endless.zip", unannounced);
  const std::string past_listed =
      "the server sent more than the listed 1788 bytes; the download was stopped and its part "
      "file removed";
  struct Case {
    const char* path;
    std::optional<std::uint64_t> size;
    std::string message;
    std::uint64_t bound;
  };
  // A listed size allows kDownloadSlack more bytes before the stop. Without one the cap is
  // `max_unsized`, here 2 << 20 = 2097152 bytes, with no slack added.
  const std::vector<Case> cases = {
      {"/long.zip", 1788, past_listed, 1788 + kDownloadSlack},
      {"/endless.zip", 1788, past_listed, 1788 + kDownloadSlack},
      {"/endless.zip", std::nullopt,
       "the server sent more than 2097152 bytes and the listing gives no size; the download was "
       "stopped and its part file removed",
       2 << 20},
  };
  for (const auto& c : cases) {
    for (const bool resumed : {false, true}) {
      SCOPED_TRACE(fmt::format("{} size {} resumed {}", c.path, c.size.value_or(0), resumed));
      auto req = request(c.path);
      req.size = c.size;
      req.max_unsized = 2 << 20;
      // Seven bytes already on disk make the attempt a resume, which must meet the same limit and
      // the same message.
      if (resumed) t::write_file(req.dest, "partial");
      // The highest count reported shows how far the download really went, which the error text
      // alone would not prove.
      std::uint64_t most = 0;
      auto got = download_to_file(*loop_, req,
                                  [&](std::uint64_t done, auto) { most = std::max(most, done); });
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), server_.url(c.path) + ": " + c.message);
      EXPECT_FALSE(fs::exists(req.dest));
      EXPECT_LE(most, c.bound);
    }
  }
}

// A trickle under the low-speed floor, and a body that does not end within the deadline, fail
// the download as the network's fault and keep the part file for the next attempt.
TEST_F(Downloads, TricklesAndEndlessBodiesEndByTheSettings) {
  // 64 bytes every 100 ms make about 192 in the 300 ms window, well under the floor of 4096. Data
  // still arrives steadily, so the idle timeout of 10 seconds is not what ends it.
  KivReply trickle;
  trickle.generated_size = 1 << 20;
  trickle.piece_size = 64;
  trickle.piece_pause = std::chrono::milliseconds(100);
  server_.always("/trickle.zip", trickle);
  // 200 MiB in 64 KiB pieces is 3200 pieces, at least 64 seconds with the 20 ms pauses, so the 700
  // ms deadline comes long before the end. A floor of 0 bytes cannot be missed, which leaves the
  // deadline as the only limit in play.
  KivReply endless;
  endless.generated_size = std::size_t{200} << 20;
  endless.chunked = true;
  endless.piece_size = 64 << 10;
  endless.piece_pause = std::chrono::milliseconds(20);
  server_.always("/endless.zip", endless);
  struct Case {
    const char* path;
    std::uint64_t low_speed_bytes;
    std::chrono::milliseconds deadline;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/trickle.zip", 4096, std::chrono::hours(1),
       "the reply brought fewer than 4096 bytes in 300 ms"},
      {"/endless.zip", 0, std::chrono::milliseconds(700), "no whole reply within 700 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpSettings settings;
    settings.idle_timeout = std::chrono::seconds(10);
    settings.low_speed_bytes = c.low_speed_bytes;
    settings.low_speed_window = std::chrono::milliseconds(300);
    settings.download_deadline = c.deadline;
    // The limits are fixed when a loop is created, so each case needs its own instead of the
    // fixture's.
    auto loop = new_download_loop(settings);
    ASSERT_TRUE(loop);
    auto req = request(c.path);
    // With the 3 MiB size listed, the endless body could be stopped for its length instead of its
    // time.
    req.size.reset();
    auto got = download_to_file(**loop, req);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<KivError::Network>());
    EXPECT_EQ(got.error().message(), server_.url(c.path) + ": " + c.message);
    EXPECT_TRUE(fs::exists(req.dest));
    // Clears the way for the next case, which would otherwise start as a resume.
    fs::remove(req.dest);
  }
}

// A symlink where the part file belongs must not be followed: its target keeps its content, and a
// regular file takes the link's place.
TEST_F(Downloads, LinkedPartFileIsReplacedNotWrittenThrough) {
  auto req = request("/a.zip");
  const auto victim = dir_ / "victim.txt";
  t::write_file(victim, "precious");
  fs::create_symlink(victim, req.dest);
  ASSERT_TRUE(download_to_file(*loop_, req));
  EXPECT_EQ(t::read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(req.dest));
  EXPECT_EQ(t::read_file(req.dest), body_);
}

// A full disk (here a file size limit, with SIGXFSZ ignored) fails the download as an I/O error
// and keeps the part file for the next attempt to resume.
TEST_F(Downloads, DiskFullKeepsThePartFileForResume) {
  // The limit applies to the whole process, so it is in force only around the one call, and the
  // result is checked after it has been lifted.
  auto req = request("/a.zip");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Must come before the limit: by default SIGXFSZ ends the process, whereas with the signal
  // ignored the write fails with an error the download can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
  // restored without privileges.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = download_to_file(*loop_, req);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<KivError::Io>()) << got.error().message();
  // Everything up to the limit, 1 << 20 = 1048576 bytes, was written and kept, and that count is
  // where the next request starts.
  EXPECT_EQ(fs::file_size(req.dest), 1u << 20);
  server_.clear_requests();
  ASSERT_TRUE(download_to_file(*loop_, req));
  EXPECT_EQ(header(log().at(0), "Range"), "bytes=1048576-");
  EXPECT_EQ(t::read_file(req.dest), body_);
}

// A header the listing wants without a value is a warning, not a failure; a signature by a key
// no one trusts is checked before the archive is read and logged, not dropped.
TEST(PackageFetch, MissingHeaderValueAndUnknownKeyAreWarnings) {
  // Builds a real package archive, signs it with a fresh key and lists it by hand, then fetches it
  // twice: first with the key unknown, then with it trusted.
  t::TempDir dir;
  t::TempDir root;
  fs::create_directories(dir / "pkg");
  t::write_file(dir / "pkg" / "package.json", R"({"name": "com.x", "version": "1.0.0"})");
  t::write_file(dir / "pkg" / "package.json.meta", "guid: 1");
  ASSERT_TRUE(write_package_zip(
      dir / "pkg", root / "x.zip", [](auto) { return true; }, std::nullopt));
  const auto zip = t::read_file(root / "x.zip");
  // -W creates the key without a password, so neither this step nor the signing below stops to ask
  // for one.
  const auto keygen = t::run_process({"/usr/bin/minisign", "-G", "-W", "-p",
                                      (dir / "k.pub").string(), "-s", (dir / "k.key").string()},
                                     {});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  ASSERT_EQ(t::run_process({"/usr/bin/minisign", "-S", "-W", "-s", (dir / "k.key").string(), "-m",
                            (root / "x.zip").string(), "-x", (dir / "x.minisig").string()},
                           {})
                .exit_code,
            0);
  Fake server(root.path());
  auto loop = std::move(*new_download_loop());
  // The listing entry as a repository would publish it. The digest and size match the archive, so
  // only the valueless header and the signature's key are left to remark on.
  json::Value object = json::Value::object();
  object.set("url", server.url("/x.zip"));
  object.set("zipSHA256", to_hex(Sha256::hash(zip)));
  object.set("size", zip.size());
  object.set("headers", json::Value::object()).set("X-Key", "");
  object.set("signature", t::read_file(dir / "x.minisig"));
  auto listed = listed_version_from_text(json::to_compact(object));
  ResolvedPackage package;
  package.name = "com.x";
  package.version = *parse_version("1.0.0");
  package.listed = listed;
  package.source = std::make_shared<IndexedSource>(IndexedSource{server.url("/index.json"), false});
  auto context = new_kiv_context(dir / "home", {}, "https://registry.test");
  testing::RecordingProgress progress;
  context.progress = progress.reporter();
  // Held in an optional so that this capture can be closed by reset() before the second one opens.
  std::optional<t::LogCapture> logs(std::in_place, "warn");
  const auto got = fetch_and_verify_package(*loop, dir / "dl", context, {}, package);
  ASSERT_TRUE(got) << got.error().message();
  // The unknown key must not appear here: it goes to the log, while the header, which the user can
  // supply, comes back with the command to do so.
  EXPECT_EQ(got->warnings,
            (std::vector<std::string>{
                "com.x 1.0.0: the download wants header X-Key, which has no value; add it with "
                "`kiv repo add " +
                server.url("/index.json") + " --header X-Key:VALUE`"}));
  // The key no one trusts is a warning record in the log, naming the package.
  const auto unknown = logs->find("signature by an unknown key; ignored");
  ASSERT_EQ(unknown.size(), 1u) << logs->dump();
  EXPECT_EQ(unknown[0].level, orvane::platform::log::Level::warn);
  EXPECT_EQ(unknown[0].field("package"), "com.x");
  EXPECT_EQ(unknown[0].field("version"), "1.0.0");
  logs.reset();
  EXPECT_EQ(t::read_file(got->archive), zip);
  // A header without a value is left out of the request, not sent empty.
  EXPECT_FALSE(server.requests().at(0).header("X-Key"));
  ASSERT_FALSE(progress.calls().empty());
  // The last report has to reach the full size, with the listed size as its total.
  EXPECT_EQ(progress.calls().back(),
            std::make_tuple(std::string("com.x"), std::uint64_t{zip.size()},
                            std::optional<std::uint64_t>(zip.size())));

  // Trusting the key verifies it quietly; a tampered archive with the same digest cannot exist,
  // so a wrong signature is a failure that keeps the archive for inspection.
  context.trusted_keys.push_back(
      t::read_file(dir / "k.pub").substr(t::read_file(dir / "k.pub").find('\n') + 1, 56));
  const t::LogCapture quiet("warn");
  auto trusted = fetch_and_verify_package(*loop, dir / "dl", context, {}, package);
  ASSERT_TRUE(trusted) << trusted.error().message();
  // The remaining warning is the one about X-Key. Trust in the key silences only the log record.
  EXPECT_EQ(trusted->warnings.size(), 1u);
  EXPECT_TRUE(quiet.records().empty()) << quiet.dump();
}

}  // namespace
}  // namespace kiv
