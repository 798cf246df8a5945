// The Accelerator installer download against a stand-in for Unity's download host: the real host
// name mapped to 127.0.0.1 in the test's own namespace, HTTPS on port 443 with a test CA trusted
// through SSL_CERT_FILE, and a kiv home in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "fakes/fake_cdn.hpp"
#include "fakes/tls_front.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/installer_download.hpp"
#include "platform/json/parse.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = orvane::testing;
namespace accel = kiv::accelerator;
namespace json = orvane::platform::json;

// The download command takes no address, so these must match the release it picks by itself: the
// certificate is made for kHost, and a request for a path other than kPath would miss the
// published file.
constexpr const char* kHost = "accelerator.cloud.unity3d.com";
constexpr const char* kPath =
    "/v1.5.137+g4eddaf6a/linux/unity-accelerator-v1.5.137+g4eddaf6a-linux-x64-installer.run";
const std::string kUrl = std::string("https://") + kHost + kPath;

// Both statics are made on the first call and shared by every world in the process, so the
// certificates are generated once. The comma expression runs the generator for its side effect and
// yields true to initialise `made`; `dir` is declared first because the generator writes into it.
const fs::path& certificates() {
  static const t::TempDir dir;
  static const bool made = (t::make_test_certificates(dir.path(), {kHost}), true);
  static_cast<void>(made);
  return dir.path();
}

// Takes the low eight bits of each draw. A fixed seed gives the same bytes in each run, and the
// bytes include zeros and line ends, so code that treated the body as text would spoil the
// comparison.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Members are built in this order and destroyed in reverse, and the order matters: `dir` holds the
// files of the others, both environment variables are set before the app exists, and `front` needs
// the port that `host` has already opened.
struct DownloadWorld {
  t::TempDir dir;
  t::ScopedEnv kiv_home{"KIV_HOME", (dir / "kiv").c_str()};
  t::ScopedEnv roots{"SSL_CERT_FILE", (certificates() / "ca.pem").c_str()};
  t::FakeCdn host{dir / "host"};
  // The address under test names no port, so the TLS side must listen on 443, the HTTPS default.
  t::TlsFront front{certificates() / "server.pem", certificates() / "server.key", host.port(), 443};
  t::FakeApp app;
  fs::path folder = dir / "kiv" / "cache" / "accelerator";
  fs::path installer = folder / accel::installer_file_name(kUrl);
  // The suffix is joined as text, since `/` would make a file inside a folder named after the
  // installer.
  fs::path part = fs::path(installer.string() + ".part");

  // Saves the acceptance through the same preferences store the command reads, so it must run
  // before download(). A failed ASSERT here only leaves this helper; the calling test goes on with
  // a failure recorded.
  void accept_terms() {
    auto saved = orvane::accelerator::update_accelerator_prefs([](accel::AcceleratorPrefs& p) {
      p.terms_accepted = accel::build_terms_acceptance("1.5.137");
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  // relative_path() drops the leading slash. Joined as it stands, an absolute path would replace
  // the folder on its left and the file would land outside the host's root.
  void publish(const std::string& bytes, const std::string& path = kPath) {
    t::write_file(dir / "host" / fs::path(path).relative_path(), bytes);
  }
  // Blocks until the command ends. The flag tells success, and the text is JSON in both cases: an
  // object on success, a quoted message on failure.
  std::pair<bool, std::string> download() {
    return t::run_command(app, "accelerator_download", "{}");
  }
};

TEST(AcceleratorDownload, StreamsWithProgressAndPutsAnExecutableInstallerInPlace) {
  struct Case {
    const char* name;
    // Set when the reply is to carry no length; then the progress events have a null total.
    std::optional<std::size_t> chunked;
  };
  for (const Case& c : {Case{"with a length", std::nullopt}, Case{"chunked", 4096}}) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps files, events and request counts from one case out of the
    // next.
    DownloadWorld w;
    w.accept_terms();
    const std::string body = random_bytes(300'000, 7);
    w.publish(body);
    if (c.chunked) w.host.always(kPath, t::CdnReply::without_length(*c.chunked));
    const auto [ok, answer] = w.download();
    ASSERT_TRUE(ok) << answer;
    const auto v = json::parse(answer).value();
    EXPECT_EQ(v.find("path")->as_string(), w.installer.string());
    EXPECT_EQ(v.find("bytes")->as_uint(), body.size());
    // The answered digest is compared with one taken from the file on disk, so it must describe
    // what was really saved.
    EXPECT_EQ(v.find("sha256")->as_string(), t::sha256sum(w.installer));
    EXPECT_EQ(json::to_compact(*v.find("signature")),
              R"({"state":"unchecked","signer":null,"reason":"this platform does not check code )"
              R"(signatures","unity":false})");
    EXPECT_EQ(t::read_file(w.installer), body);
    EXPECT_FALSE(fs::exists(w.part));
    struct stat st {};
    ASSERT_EQ(::stat(w.installer.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits, so the mode must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const auto events = w.app.payloads("accelerator-progress");
    ASSERT_FALSE(events.empty());
    // Starting from 0 with a strict comparison means that the first event must already report some
    // bytes and no event may repeat or go below an earlier count.
    std::uint64_t last = 0;
    for (const auto& e : events) {
      const auto p = json::parse(e).value();
      EXPECT_GT(p.find("done")->as_uint(), last) << e;
      last = p.find("done")->as_uint();
      if (c.chunked)
        EXPECT_TRUE(p.find("total")->is_null()) << e;
      else
        EXPECT_EQ(p.find("total")->as_uint(), body.size()) << e;
    }
    // The last event must reach the full 300000 bytes, or a progress bar would stop short of its
    // end.
    EXPECT_EQ(last, body.size());
    const auto requests = w.host.requests();
    // A single request also means that the size is not asked for beforehand.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "kiv/1.0.2");

    // A later download replaces the file whole.
    w.host.mend_all();
    // Five bytes after 300000: if the old file were written over without being cut, its tail would
    // follow "newer" in the read below.
    w.publish("newer");
    const auto again = w.download();
    ASSERT_TRUE(again.first) << again.second;
    EXPECT_EQ(json::parse(again.second)->find("bytes")->as_uint(), 5u);
    EXPECT_EQ(t::read_file(w.installer), "newer");
  }
}

TEST(AcceleratorDownload, FailuresLeaveNoPartFileAndTheOlderInstallerUntouched) {
  struct Case {
    const char* name;
    t::CdnReply reply;
    std::string error;
  };
  // The size shows up in the first message below: a reply cut after 20000 bytes gives "20000 of
  // 50000 bytes".
  const std::string body = random_bytes(50'000, 3);
  // What failed, then the step the user can take.
  const std::string again =
      ". Check your connection, then try again; if that keeps failing, get the installer from "
      "Unity's download page.";
  const std::string elsewhere =
      ". The launcher takes the installer from Unity's own host only; get it from Unity's "
      "download page instead.";
  // The http case keeps the right host name and is still refused with the host message, so the
  // scheme counts as well. The loop redirects kPath to itself, which stays on the host and ends
  // only at the limit on redirects.
  const Case cases[] = {
      {"cut short", t::CdnReply::cut_after(20'000),
       "Unity's installer could not be downloaded: " + kUrl +
           ": the download stopped at 20000 of 50000 bytes" + again},
      {"not found", t::CdnReply::status_only(404),
       "Unity's download server did not give out the installer: " + kUrl +
           ": HTTP 404. It may have moved: get the installer from Unity's download page."},
      {"server error", t::CdnReply::status_only(503),
       "Unity's installer could not be downloaded: " + kUrl + ": HTTP 503" + again},
      {"redirect to http", t::CdnReply::redirect(302, std::string("http://") + kHost + "/x"),
       std::string("http://") + kHost + "/x is not on Unity's download host (" + kHost + ")" +
           elsewhere},
      {"redirect to another host", t::CdnReply::redirect(302, "https://downloads.example/x.run"),
       std::string("https://downloads.example/x.run is not on Unity's download host (") + kHost +
           ")" + elsewhere},
      {"redirect loop", t::CdnReply::redirect(302, kPath),
       "Unity's installer could not be downloaded: " + kUrl + ": too many redirects" + again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadWorld w;
    w.accept_terms();
    w.publish(body);
    fs::create_directories(w.folder);
    // Put in place before the download, so that an early removal or a partial overwrite would show
    // afterwards.
    t::write_file(w.installer, "the older installer");
    w.host.always(kPath, c.reply);
    const auto [ok, answer] = w.download();
    EXPECT_FALSE(ok);
    // Errors are answered as JSON strings, so the expected text is encoded the same way before
    // comparing.
    EXPECT_EQ(answer, json::to_compact(json::Value(c.error)));
    EXPECT_FALSE(fs::exists(w.part));
    EXPECT_EQ(t::read_file(w.installer), "the older installer");
    // Refused hops are never asked for: only the download host saw requests.
    for (const auto& r : w.host.requests()) EXPECT_EQ(r.path, kPath);
  }
}

TEST(AcceleratorDownload, ARedirectWithinTheDownloadHostIsFollowed) {
  DownloadWorld w;
  w.accept_terms();
  w.publish("moved installer", "/mirror/installer.run");
  // The target is a path without a host and has to be resolved against the current address. The
  // saved file still takes its name from the first address, not from the redirect, as the read of
  // `w.installer` shows.
  w.host.always(kPath, t::CdnReply::redirect(302, "/mirror/installer.run"));
  const auto [ok, answer] = w.download();
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(t::read_file(w.installer), "moved installer");
}

TEST(AcceleratorDownload, NothingIsFetchedBeforeTheTermsAreAccepted) {
  DownloadWorld w;
  // The file is there to be fetched, so the refusal can only come from the missing acceptance and
  // not from a 404.
  w.publish("installer");
  const auto [ok, answer] = w.download();
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, R"("Accept Unity's terms for the Accelerator first.")");
  EXPECT_TRUE(w.host.requests().empty());
  EXPECT_FALSE(fs::exists(w.folder));
}

TEST(AcceleratorDownload, ASecondDownloadWhileOneRunsIsRefused) {
  DownloadWorld w;
  w.accept_terms();
  w.publish(random_bytes(10'000, 5));
  // Holds the reply back until release(), which keeps the first download running while the second
  // is tried.
  w.host.hold_after(0);
  // The async policy gives the call its own thread. A deferred call would not start before get(),
  // and the wait below would see no request.
  auto first = std::async(std::launch::async, [&] { return w.download(); });
  // Once the host has seen the request, the first download surely holds the slot. Without this
  // wait the two could race and the first might be the one refused.
  ASSERT_TRUE(w.host.wait_for(kPath, 1));
  const auto [ok, answer] = w.download();
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, R"("The Accelerator installer is already being downloaded.")");
  w.host.release();
  const auto done = first.get();
  EXPECT_TRUE(done.first) << done.second;
  // Counted before the last download, which adds a request of its own; the refused call made none.
  EXPECT_EQ(w.host.requests().size(), 1u);
  // The slot is free again once the first has finished.
  EXPECT_TRUE(w.download().first);
}

// The digest and size of the release record, and the stall time-out, through the download
// itself (the pinned record carries neither, and its time-outs are a minute long).
TEST(AcceleratorDownload, TheRecordedDigestAndSizeAndAStallAreChecked) {
  const std::string body = random_bytes(40'000, 9);
  // The expected digest comes from a separate file in a folder that is gone when the lambda
  // returns, not from the code under test.
  const std::string good = [&] {
    t::TempDir d;
    t::write_file(d / "f", body);
    return t::sha256sum(d / "f");
  }();
  struct Case {
    const char* name;
    // An empty digest or size means that the record has none to compare with; an empty reply
    // leaves the host serving the published file.
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::optional<t::CdnReply> reply;
    std::string error;  // empty: succeeds
  };
  // As long as a SHA-256 digest in hex, so the mismatch comes from the comparison and not from the
  // length.
  const std::string wrong(64, '0');
  const Case cases[] = {
      {"matching digest and size", good, body.size(), std::nullopt, ""},
      {"wrong digest", wrong, std::nullopt, std::nullopt,
       "SHA-256 mismatch for " + kUrl + ": expected " + wrong + ", got " + good},
      {"wrong size", std::nullopt, body.size() + 1, std::nullopt,
       kUrl + ": the installer has 40000 bytes, not the expected 40001"},
      {"stalled body", std::nullopt, std::nullopt,
       t::CdnReply::stall(1000, std::chrono::milliseconds(5000)),
       kUrl + ": the download stopped at 1000 of 40000 bytes"},
      {"no head", std::nullopt, std::nullopt,
       [] {
         t::CdnReply r;
         // The head comes after 5000 ms, well past the 1500 ms stall limit set below. The error
         // names 1500, so that limit covers the wait for the head as well as gaps in the body.
         r.head_delay = std::chrono::milliseconds(5000);
         return r;
       }(),
       kUrl + ": no reply within 1500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadWorld w;
    // No terms are accepted here: fetch_installer is called directly, beneath the command that
    // asks for them.
    w.publish(body);
    if (c.reply) w.host.always(kPath, *c.reply);
    fs::create_directories(w.folder);
    t::write_file(w.installer, "older");
    accel::InstallerTimeouts timeouts;
    timeouts.connect = std::chrono::milliseconds(2000);
    // Long enough that a busy machine still delivers the head and the first bytes in time.
    timeouts.stall = std::chrono::milliseconds(1500);
    const auto got = accel::fetch_installer({kUrl, c.sha256, c.size}, w.folder, {}, timeouts);
    // Checked ahead of the branch because the part file must be gone after success and failure
    // alike.
    EXPECT_FALSE(fs::exists(w.part));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->sha256, good);
      EXPECT_EQ(t::read_file(w.installer), body);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_EQ(t::read_file(w.installer), "older");
    }
  }
}

}  // namespace
