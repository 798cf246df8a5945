// Verified, resumable downloads against a loopback archive server that speaks real HTTP and
// logs every request; sha256sum-free: digests come from the platform's SHA-256.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kiv-core/archive/packing.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/download/package_fetch.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/http/transfer_loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;
using orvane::platform::hash::Sha256;
using orvane::platform::hash::to_hex;

struct Logged {
  std::string host;
  std::string path;
  httplib::Headers headers;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Archives on 127.0.0.1 and 127.0.0.2 at one port, scripted by path.
class ArchiveServer {
 public:
  explicit ArchiveServer(std::string body) : body_(std::move(body)) {
    for (auto* s : {&a_, &b_}) {
      s->Get(".*",
             [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    }
    port_ = a_.bind_to_any_port("127.0.0.1");
    b_.bind_to_port("127.0.0.2", port_);
    ta_ = std::thread([this] { a_.listen_after_bind(); });
    tb_ = std::thread([this] { b_.listen_after_bind(); });
    while (!a_.is_running() || !b_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ArchiveServer() {
    a_.stop();
    b_.stop();
    ta_.join();
    tb_.join();
  }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return fmt::format("http://{}:{}{}", host, port_, path);
  }
  std::vector<Logged> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      log_.push_back({req.get_header_value("Host"), req.path, req.headers});
      for (const auto& l : log_) n += l.path == req.path;
    }
    const auto range = req.get_header_value("Range");
    const auto& p = req.path;
    if (p == "/redirect") {
      res.status = 302;
      res.set_header("Location", url("/a.zip", "127.0.0.2"));
    } else if (p == "/auth.zip" && req.get_header_value("Authorization") != "Bearer new") {
      res.status = 401;
      res.set_content("sign in", "text/plain");
    } else if (p == "/wrong.zip") {
      res.set_content("not the archive", "application/zip");
    } else if (p == "/416.zip" && !range.empty()) {
      res.status = 416;
    } else if (p == "/cut.zip" && n == 1) {
      // Promise the whole archive, then hang up halfway.
      const auto half = body_.size() / 2;
      res.set_content_provider(body_.size(), "application/zip",
                               [this, half](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body_.data(), half);
                                 return false;
                               });
    } else if (p == "/norange.zip") {
      // httplib answers ranges by itself; this path must not.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.set_content(body_, "application/zip");
    } else {
      res.set_content(body_, "application/zip");
    }
  }

  std::string body_;
  httplib::Server a_, b_;
  int port_ = 0;
  std::thread ta_, tb_;
  std::mutex mu_;
  std::vector<Logged> log_;
};

class Downloads : public ::testing::Test {
 protected:
  Downloads() : body_(make_body()), server_(body_), loop_(std::move(*new_download_loop())) {}
  static std::string make_body() {
    std::string b(3 << 20, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
    return b;
  }
  DownloadRequest request(std::string_view path) {
    DownloadRequest r;
    r.size = body_.size();
    r.dest = download_part_path(dir_.path(), "com.x", "1.0.0");
    r.url = server_.url(path) + "?token=secret";
    r.listing_url = server_.url("/index.json");
    r.sha256 = to_hex(Sha256::hash(body_));
    return r;
  }
  std::string body_;
  ArchiveServer server_;
  std::unique_ptr<orvane::platform::http::TransferLoop> loop_;
  t::TempDir dir_;
};

TEST_F(Downloads, ResumesRestartsAndReuses) {
  auto req = request("/cut.zip");
  EXPECT_EQ(req.dest.filename(), ".kiv-com.x_1.0.0.zip.part");
  auto cut = download_to_file(*loop_, req);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is<KivError::Network>()) << cut.error().message();
  const auto kept = fs::file_size(req.dest);
  ASSERT_GT(kept, 0u);
  ASSERT_TRUE(download_to_file(*loop_, req)) << "resume";
  auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].get("Range"), fmt::format("bytes={}-", kept));
  EXPECT_EQ(log[1].get("User-Agent"), "kiv/1.0.2");
  EXPECT_EQ(t::read_file(req.dest), body_);

  // Complete: no request at all.
  server_.clear();
  ASSERT_TRUE(download_to_file(*loop_, req));
  EXPECT_TRUE(server_.log().empty());

  // A shorter part file against a server that ignores Range, then one that answers 416.
  for (const auto* path : {"/norange.zip", "/416.zip"}) {
    SCOPED_TRACE(path);
    server_.clear();
    t::write_file(req.dest, body_.substr(0, 1000));
    auto r = request(path);
    std::uint64_t last = 0;
    ASSERT_TRUE(download_to_file(*loop_, r, [&](std::uint64_t done, auto) { last = done; }));
    EXPECT_EQ(t::read_file(r.dest), body_);
    EXPECT_EQ(last, body_.size());
    EXPECT_EQ(server_.log().size(), std::string_view(path) == "/416.zip" ? 2u : 1u);
  }
}

TEST_F(Downloads, WrongBodyAndStatusErrors) {
  auto req = request("/wrong.zip");
  req.size.reset();
  auto got = download_to_file(*loop_, req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            fmt::format("SHA-256 mismatch for {}: expected {}, got {}", server_.url("/wrong.zip"),
                        req.sha256, to_hex(Sha256::hash("not the archive"))));
  EXPECT_FALSE(fs::exists(req.dest));

  got = download_to_file(*loop_, request("/auth.zip"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), server_.url("/auth.zip") + ": HTTP 401: sign in");
}

TEST_F(Downloads, RenewedCredentialCostsOneRequest) {
  auto req = request("/auth.zip");
  auto cred = std::make_shared<DownloadCredential>();
  cred->authorization = [] { return std::optional<std::string>("Bearer old"); };
  cred->refresh_authorization = [] { return std::optional<std::string>("Bearer new"); };
  req.credential = cred;
  ASSERT_TRUE(download_to_file(*loop_, req));
  const auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].get("Authorization"), "Bearer old");
  EXPECT_EQ(log[1].get("Authorization"), "Bearer new");
}

// Repository headers and the credential stay with the listing's origin; the version's own
// header goes to the archive's host; Range survives a redirect to another host.
TEST_F(Downloads, HeadersFollowTheirOrigins) {
  auto cred = std::make_shared<DownloadCredential>();
  cred->authorization = [] { return std::optional<std::string>("Bearer s"); };
  cred->refresh_authorization = [] { return std::optional<std::string>(); };
  auto req = request("/a.zip");
  req.url = server_.url("/a.zip", "127.0.0.2");
  req.headers = {{"X-Version", "v"}};
  req.repository_headers = {{"X-Repo", "r"}};
  req.credential = cred;
  ASSERT_TRUE(download_to_file(*loop_, req));
  auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].get("X-Version"), "v");
  EXPECT_FALSE(log[0].has("X-Repo"));
  EXPECT_FALSE(log[0].has("Authorization"));

  server_.clear();
  req = request("/redirect");
  req.repository_headers = {{"X-Repo", "r"}};
  req.credential = cred;
  t::write_file(req.dest, body_.substr(0, 5000));
  auto got = download_to_file(*loop_, req);
  ASSERT_TRUE(got) << got.error().message();
  log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].get("X-Repo"), "r");
  EXPECT_EQ(log[0].get("Authorization"), "Bearer s");
  EXPECT_EQ(log[1].host, fmt::format("127.0.0.2:{}", server_.url("").substr(17)));
  EXPECT_FALSE(log[1].has("X-Repo"));
  EXPECT_FALSE(log[1].has("Authorization"));
  EXPECT_EQ(log[1].get("Range"), "bytes=5000-");
}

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
  auto req = request("/a.zip");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = download_to_file(*loop_, req);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<KivError::Io>()) << got.error().message();
  EXPECT_EQ(fs::file_size(req.dest), 1u << 20);
  server_.clear();
  ASSERT_TRUE(download_to_file(*loop_, req));
  EXPECT_EQ(server_.log().at(0).get("Range"), "bytes=1048576-");
  EXPECT_EQ(t::read_file(req.dest), body_);
}

// A header the listing wants without a value is a warning, not a failure; a signature by a key
// no one trusts is checked before the archive is read and reported, not dropped.
TEST(PackageFetch, MissingHeaderValueAndUnknownKeyAreWarnings) {
  t::TempDir dir;
  fs::create_directories(dir / "pkg");
  t::write_file(dir / "pkg" / "package.json", R"({"name": "com.x", "version": "1.0.0"})");
  t::write_file(dir / "pkg" / "package.json.meta", "guid: 1");
  ASSERT_TRUE(write_package_zip(
      dir / "pkg", dir / "x.zip", [](auto) { return true; }, std::nullopt));
  const auto zip = t::read_file(dir / "x.zip");
  const auto keygen = t::run_process({"/usr/bin/minisign", "-G", "-W", "-p",
                                      (dir / "k.pub").string(), "-s", (dir / "k.key").string()},
                                     {});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  ASSERT_EQ(t::run_process({"/usr/bin/minisign", "-S", "-W", "-s", (dir / "k.key").string(), "-m",
                            (dir / "x.zip").string()},
                           {})
                .exit_code,
            0);
  ArchiveServer server(zip);
  auto loop = std::move(*new_download_loop());
  PackageToFetch package{"com.x",
                         "1.0.0",
                         server.url("/a.zip"),
                         to_hex(Sha256::hash(zip)),
                         zip.size(),
                         {{"X-Key", ""}},
                         t::read_file(dir / "x.zip.minisig"),
                         server.url("/index.json"),
                         false};
  FetchContext context;
  const auto got = fetch_and_verify_package(*loop, dir / "dl", context, {}, package);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->warnings,
            (std::vector<std::string>{
                "com.x 1.0.0: the download wants header X-Key, which has no value; add it with "
                "`kiv repo add " +
                    server.url("/index.json") + " --header X-Key:VALUE`",
                "com.x 1.0.0: signature by an unknown key; ignored"}));
  EXPECT_EQ(t::read_file(got->archive), zip);
  EXPECT_FALSE(server.log().at(0).has("X-Key"));
}

}  // namespace
}  // namespace kiv
