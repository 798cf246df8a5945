// The three self-update commands end to end: the loopback update host serves a feed and builds
// of the stand-in AppImage signed by Debian's minisign with a key made here; the install target
// is a real file in a temporary folder, run afterwards to see which build it is.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include "app/restart.hpp"
#include "fakes/fake_cdn.hpp"
#include "fakes/tls_front.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "platform/crypto/minisign.hpp"
#include "platform/json/serialize.hpp"
#include "self_update/install_update.hpp"
#include "self_update/self_update_operations.hpp"
#include "self_update/signature_check.hpp"
#include "self_update/temp_folders.hpp"
#include "self_update/update_download.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/process_memory.hpp"
#include "support/update_builds.hpp"
#include "tests/command_runner.hpp"
#include "tests/fake_app.hpp"

namespace t = orvane::testing;
namespace su = orvane::self_update;
namespace fs = std::filesystem;
using orvane::testing::CdnReply;

namespace {

constexpr const char* kFeedPath = "/client/latest.json";

std::string feed_for(const std::string& version, const std::string& url,
                     const std::string& signature, const char* notes = nullptr) {
  std::string doc = "{\"version\": \"" + version + "\", ";
  if (notes) doc += "\"notes\": \"" + std::string(notes) + "\", ";
  return doc + "\"platforms\": {\"linux-x86_64\": {\"url\": \"" + url + "\", \"signature\": \"" +
         signature + "\"}}}";
}

// The launcher as these tests run it: a fake application with its state, the update host, a key,
// and an install target holding build 0.6.37 of the stand-in (mode 0770).
// One test CA, and a certificate for 127.0.0.1 that it signed, for the whole run.
const fs::path& certificates() {
  static const t::TempDir dir;
  static const bool made = (t::make_test_certificates(dir.path()), true);
  static_cast<void>(made);
  return dir.path();
}

struct SelfUpdateWorld {
  t::TempDir dir;
  t::SigningKey key{dir / "key"};
  t::FakeCdn host{dir / "host"};
  // The update host as the launcher reaches it: HTTPS in front of the fake, its CA trusted
  // through SSL_CERT_FILE.
  t::ScopedEnv roots{"SSL_CERT_FILE", (certificates() / "ca.pem").c_str()};
  std::unique_ptr<t::TlsFront> front;
  std::string base;
  t::FakeApp app;
  std::shared_ptr<orvane::AppState> state = t::manage_state(app);
  fs::path target = dir / "apps" / "Orvane.AppImage";
  t::ScopedEnv appimage{"APPIMAGE", target.c_str()};
  t::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
  std::shared_ptr<su::SelfUpdateState> su;

  explicit SelfUpdateWorld(std::optional<su::BundleType> type = su::BundleType::appimage,
                           bool tls = true,
                           std::chrono::milliseconds hold_back = std::chrono::minutes(15),
                           std::chrono::milliseconds install_limit = std::chrono::minutes(10)) {
    if (tls) {
      front = std::make_unique<t::TlsFront>(certificates() / "server.pem",
                                            certificates() / "server.key", host.port());
    }
    base = tls ? front->base_url() : host.base_url();
    fs::create_directories(dir / "host" / "builds");
    fs::create_directories(dir / "cache");
    fs::create_directories(target.parent_path());
    t::write_file(target, t::standin_build("0.6.37"));
    // Group-writable, which the usual umask would strip from a newly created file.
    fs::permissions(target, fs::perms(0770));
    ::umask(022);
    su::UpdaterConfig config;
    config.endpoints = {base + kFeedPath};
    config.pubkey = key.pubkey_b64;
    config.connect_timeout = std::chrono::milliseconds(2000);
    // Long enough for a TLS handshake on a busy machine: the stall rows stall for far longer.
    config.read_timeout = std::chrono::milliseconds(5000);
    config.hold_back = hold_back;
    config.install_limit = install_limit;
    su = std::make_shared<su::SelfUpdateState>(su::UpdaterSetup{config, "0.6.37", type});
  }

  // Publishes `bytes` as the build of `version`, signed (trusted comment `trusted`).
  std::string publish(const std::string& version, const std::string& bytes,
                      std::optional<std::string> trusted = {}) {
    const std::string name = "builds/" + version + ".AppImage";
    t::write_file(dir / "host" / name, bytes);
    const std::string sig =
        key.sign(bytes, trusted.value_or("timestamp:1\tfile:x\tversion:" + version));
    host.always(kFeedPath, CdnReply::with_body(feed_for(version, base + "/" + name, sig)));
    return sig;
  }

  // The operations as a command runs them, waited for as the page waits for the answer.
  std::expected<su::SelfUpdateStatus, std::string> download() {
    std::promise<std::expected<su::SelfUpdateStatus, std::string>> answer;
    auto got = answer.get_future();
    su::download_self_update(app, su, [&answer](auto status) { answer.set_value(status); });
    return got.get();
  }
  std::expected<su::ApplyResult, std::string> apply_result() {
    std::promise<std::expected<su::ApplyResult, std::string>> answer;
    auto got = answer.get_future();
    su::apply_self_update(app, su, state, [&answer](auto result) { answer.set_value(result); });
    return got.get();
  }
  std::expected<su::ApplyOutcome, std::string> apply() {
    auto result = apply_result();
    if (!result) return std::unexpected(result.error());
    return result->outcome;
  }

  std::size_t build_requests() const { return host.requests_under("/builds").size(); }
  std::vector<std::string> progress() const { return app.payloads("self-update-progress"); }
};

// A launched game on the session channel: a client without a peer part, as the pipes make it.
struct AttachedGame {
  orvane::ipc::SessionRegistry::ClientPtr client;
  orvane::platform::fs::UniqueFd other_end;
  std::shared_ptr<orvane::ipc::SessionRegistry> registry;

  explicit AttachedGame(std::shared_ptr<orvane::ipc::SessionRegistry> r) : registry(std::move(r)) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    other_end = orvane::platform::fs::UniqueFd(sv[1]);
    client = registry->start_client_writer(
        "game", std::nullopt,
        orvane::ipc::ChannelStream::socket(orvane::platform::fs::UniqueFd(sv[0])));
  }
  ~AttachedGame() { registry->remove_client(client->id); }
};

// A tmpfs of `bytes` mounted on `at` for as long as this lives; not mounted where the test may
// not mount one.
struct SmallFileSystem {
  fs::path at;
  bool mounted = false;
  SmallFileSystem(fs::path where, std::size_t bytes) : at(std::move(where)) {
    fs::create_directories(at);
    const std::string size = "size=" + std::to_string(bytes);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

}  // namespace

TEST(SelfUpdateCheck, StatusFollowsFeedAndStagedSlot) {
  SelfUpdateWorld w;
  w.publish("0.7.0", t::standin_build("0.7.0"));
  auto status = su::check_self_update(*w.su);
  EXPECT_EQ(
      orvane::platform::json::to_compact(status.to_json()),
      R"({"available":true,"current_version":"0.6.37","latest_version":"0.7.0","notes":null,"ready":false,"error":null,"held_back_version":null,"cannot_install":null})");
  ASSERT_TRUE(w.download().has_value());
  EXPECT_TRUE(su::check_self_update(*w.su).ready);

  // A newer offer: not ready, and the staged build stays.
  w.publish("0.7.1", t::standin_build("0.7.1"));
  EXPECT_FALSE(su::check_self_update(*w.su).ready);
  EXPECT_EQ(w.su->staged_version(), "0.7.0");

  // Nothing newer, then an unreachable feed: normal answers, the slot untouched.
  w.host.always(kFeedPath, CdnReply::status_only(204));
  EXPECT_EQ(
      orvane::platform::json::to_compact(su::check_self_update(*w.su).to_json()),
      R"({"available":false,"current_version":"0.6.37","latest_version":null,"notes":null,"ready":false,"error":null,"held_back_version":null,"cannot_install":null})");
  su::SelfUpdateState dead(
      {{{"http://127.0.0.1:1/feed"}, w.key.pubkey_b64}, "0.6.37", su::BundleType::appimage});
  const auto failed = su::check_self_update(dead);
  EXPECT_FALSE(failed.available);
  EXPECT_TRUE(failed.error.has_value());
  EXPECT_EQ(w.su->staged_version(), "0.7.0");

  su::SelfUpdateState no_endpoint({{}, "0.6.37", su::BundleType::appimage});
  EXPECT_EQ(su::check_self_update(no_endpoint).error, "Updater does not have any endpoints set.");

  EXPECT_TRUE(w.su->take_staged_update().has_value());
  EXPECT_EQ(w.su->take_staged_update().error(), "The downloaded update is no longer available.");

  // The host's certificate is checked: without its CA among the roots the check fails.
  t::ScopedEnv untrusted("SSL_CERT_FILE", nullptr);
  const auto refused = su::check_self_update(*w.su);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_NE(refused.error->find("certificate"), std::string::npos) << *refused.error;
}

TEST(SelfUpdateSignature, MinisignFixtures) {
  t::TempDir dir;
  t::SigningKey key(dir / "ours");
  t::SigningKey other(dir / "theirs");
  const std::string build = t::standin_build("0.7.0");
  std::string flipped = build;
  flipped[flipped.size() / 2] ^= 0x01;
  // The trusted comment edited after signing: the global signature no longer covers it.
  std::string edited = *orvane::platform::minisign::decode_base64(key.sign(build, "version:0.7.0"));
  edited.replace(edited.find("version:0.7.0"), 13, "version:0.7.1");

  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::string offered = "0.7.0";
    bool require_version = false;
    std::string error = {};  // empty: verifies
  };
  const std::string tampered =
      "The update was signed for version 0.6.0 but the update endpoint announced version 0.7.0. "
      "The endpoint "
      "response may have been tampered with to force installing a different release.";
  const std::vector<Case> cases = {
      {"prehashed", build, key.sign(build, "timestamp:1\tversion:0.7.0")},
      {"legacy", build, key.sign(build, "version:0.7.0", true)},
      {"leading v on the offer side", build, key.sign(build, "version:0.7.0"), "v0.7.0"},
      {"no version field", build, key.sign(build, "timestamp:1\tfile:Orvane.AppImage")},
      {"no version field, one required", build, key.sign(build, "timestamp:1"), "0.7.0", true,
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"flipped byte", flipped, key.sign(build, "version:0.7.0"), "0.7.0", false,
       "The signature verification failed"},
      {"another key", build, other.sign(build, "version:0.7.0"), "0.7.0", false,
       "The signature was created with a different key than the one provided"},
      {"edited trusted comment", build, t::base64(edited), "0.7.0", false,
       "The signature verification failed"},
      {"wrong version", build, key.sign(build, "version:0.6.0"), "0.7.0", false, tampered},
      {"not base64", build, "%%%", "0.7.0", false, "The signature %%% could not be decoded…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    su::UpdateOffer offer;
    offer.version = c.offered;
    offer.signature = c.signature;
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    auto ok = su::verify_update_signature({data, c.bytes.size()}, offer, key.pubkey_b64,
                                          c.require_version);
    if (c.error.empty()) {
      EXPECT_TRUE(ok.has_value()) << ok.error().message;
    } else if (c.error.ends_with("…")) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_TRUE(ok.error().message.starts_with(c.error.substr(0, c.error.size() - 3)))
          << ok.error().message;
    } else {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().message, c.error);
    }
  }
}

// A build whose signature check fails is held back: the download sends its progress, stages
// nothing and answers that the build is not offered, saying what failed and when it is tried
// again. Within the hold the check does not offer it and the apply fetches nothing; the same
// release signed anew is tried at once.
TEST(SelfUpdateDownload, ABuildThatFailsItsSignatureCheckIsHeldBack) {
  SelfUpdateWorld w;
  w.publish("0.7.0", t::standin_build("0.7.0"));
  ASSERT_TRUE(w.download().has_value());
  // 0.7.1 published with another key's signature.
  t::SigningKey other(w.dir / "other");
  const std::string bytes = t::standin_build("0.7.1");
  t::write_file(w.dir / "host" / "builds" / "0.7.1.AppImage", bytes);
  w.host.always(kFeedPath, CdnReply::with_body(feed_for("0.7.1", w.base + "/builds/0.7.1.AppImage",
                                                        other.sign(bytes, "version:0.7.1"))));
  t::LogCapture logs;
  const auto before = w.progress().size();
  auto held = w.download();
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_FALSE(held->available);
  EXPECT_FALSE(held->ready);
  EXPECT_EQ(held->latest_version, std::nullopt);
  EXPECT_EQ(held->held_back_version, "0.7.1");
  ASSERT_TRUE(held->error.has_value());
  EXPECT_TRUE(std::regex_match(
      *held->error, std::regex("Launcher 0\\.7\\.1 failed its signature check and will be tried "
                               "again after [0-2][0-9]:[0-5][0-9]: The signature was created "
                               "with a different key than the one provided\\.")))
      << *held->error;
  const auto events = w.progress();
  ASSERT_GT(events.size(), before + 1);
  EXPECT_EQ(events.back(),
            "{\"kind\":\"finished\",\"downloaded\":" + std::to_string(bytes.size()) + "}");
  EXPECT_EQ(w.su->staged_version(), "0.7.0");
  EXPECT_EQ(logs.find("self-update: download failed").size(), 1u);

  const auto fetched = w.build_requests();
  const std::string answer = orvane::platform::json::to_compact(held->to_json());
  EXPECT_EQ(orvane::platform::json::to_compact(su::check_self_update(*w.su).to_json()), answer);
  EXPECT_EQ(orvane::platform::json::to_compact(w.download()->to_json()), answer);
  auto applied = w.apply_result();
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->outcome, su::ApplyOutcome::held_back);
  EXPECT_EQ(orvane::platform::json::to_compact(applied->status->to_json()), answer);
  EXPECT_EQ(w.build_requests(), fetched);
  EXPECT_EQ(w.app.restarts, 0);
  EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);

  // Signed anew with the launcher's key: a build of its own, tried at once.
  w.publish("0.7.1", bytes);
  auto staged = w.download();
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_TRUE(staged->ready);
  EXPECT_EQ(staged->held_back_version, std::nullopt);
  EXPECT_EQ(w.su->staged_version(), "0.7.1");
}

// The update found at start is applied at once; when its signature does not even read, nothing
// is installed and the apply answers that the build is held back. Once the hold has passed the
// check offers it again.
TEST(SelfUpdateApply, ABuildThatFailsItsSignatureCheckIsHeldBackNotInstalled) {
  SelfUpdateWorld w(su::BundleType::appimage, true, std::chrono::milliseconds(0));
  t::write_file(w.dir / "host" / "builds" / "9.9.9.AppImage", t::standin_build("9.9.9"));
  w.host.always(kFeedPath, CdnReply::with_body(feed_for("9.9.9", w.base + "/builds/9.9.9.AppImage",
                                                        t::base64("not a minisign signature"))));
  auto applied = w.apply_result();
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->outcome, su::ApplyOutcome::held_back);
  ASSERT_TRUE(applied->status.has_value());
  EXPECT_EQ(applied->status->held_back_version, "9.9.9");
  EXPECT_FALSE(applied->status->available);
  EXPECT_TRUE(std::regex_match(applied->status->error.value_or(""),
                               std::regex("Launcher 9\\.9\\.9 failed its signature check and will "
                                          "be tried again after [0-2][0-9]:[0-5][0-9]: Invalid "
                                          "encoding in minisign data\\.")))
      << applied->status->error.value_or("");
  EXPECT_EQ(w.app.restarts, 0);
  EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);
  const auto again = su::check_self_update(*w.su);
  EXPECT_TRUE(again.available);
  EXPECT_FALSE(again.ready);
  EXPECT_EQ(again.held_back_version, std::nullopt);
}

TEST(SelfUpdateDownload, FailuresOfTheTransfer) {
  struct Case {
    const char* name;
    CdnReply reply;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {"404", CdnReply::status_only(404), "`Download request failed with status: 404 Not Found`"},
      {"cut mid-stream", CdnReply::cut_after(3000), ""},
      {"stalled", CdnReply::stall(3000, std::chrono::seconds(30)), "the reply stalled"},
      {"announced above the cap", CdnReply::padded(600ull << 20),
       "the update is larger than the 536870912 bytes accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateWorld w;
    w.publish("0.7.0", t::standin_build("0.7.0"));
    w.host.always("/builds/0.7.0.AppImage", c.reply);
    auto failed = w.download();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
    EXPECT_FALSE(w.su->staged_version().has_value());
    const auto events = w.progress();
    if (c.name == std::string("404") || c.name == std::string("announced above the cap")) {
      EXPECT_TRUE(events.empty());
    }
    for (const auto& e : events) EXPECT_EQ(e.find("finished"), std::string::npos) << e;
  }
}

TEST(SelfUpdateDownload, WithoutLengthTotalsAreNull) {
  // Plain HTTP this time, to see the warning about it.
  SelfUpdateWorld w(su::BundleType::appimage, false);
  const std::string bytes = t::standin_build("0.7.0");
  w.publish("0.7.0", bytes);
  w.host.always("/builds/0.7.0.AppImage", CdnReply::without_length(8192));
  t::LogCapture logs;
  auto status = w.download();
  // Warned of; the signature still guards the bytes.
  EXPECT_EQ(logs.find("the update download URL " + w.base +
                      "/builds/0.7.0.AppImage does not use the `https` protocol")
                .size(),
            1u);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->ready);
  const auto events = w.progress();
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_NE(events[i].find("\"kind\":\"progress\""), std::string::npos);
    EXPECT_NE(events[i].find("\"content_length\":null"), std::string::npos) << events[i];
  }
  EXPECT_EQ(events.back(),
            "{\"kind\":\"finished\",\"downloaded\":" + std::to_string(bytes.size()) + "}");
}

// A large build goes into a private file as it arrives, not into the launcher's memory, and is
// installed from there; the file goes once the build is installed.
TEST(SelfUpdateDownload, TheBuildGoesToAPrivateFileNotIntoMemory) {
  SelfUpdateWorld w;
  const fs::path tmp = w.dir / "tmp";
  fs::create_directories(tmp);
  t::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  constexpr std::size_t kPadding = 160u << 20;
  std::size_t size = 0;
  {
    const std::string bytes = t::standin_build("0.7.0") + std::string(kPadding, '\0');
    size = bytes.size();
    w.publish("0.7.0", bytes);
  }
  ASSERT_TRUE(t::reset_peak());
  const std::size_t before = t::status_kib("VmRSS:");
  auto status = w.download();
  const std::size_t peak = t::status_kib("VmHWM:");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->ready);
  EXPECT_LT(peak - before, 48u * 1024) << "KiB held while the build came";

  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(tmp)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("orvane-update-"));
  EXPECT_EQ(t::mode_of(folders[0]), 0700u);
  const fs::path file = folders[0] / "build";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(t::mode_of(file), 0600u);
  EXPECT_EQ(fs::file_size(file), size);

  ASSERT_TRUE(w.apply().has_value());
  EXPECT_EQ(w.app.restarts, 1);
  EXPECT_EQ(fs::file_size(w.target), size);
  EXPECT_NE(t::run_standin(w.target).find("version 0.7.0"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The system's temporary folder is on a small file system that the build does not fit on: the
// download starts again in the next folder, the user's cache, whether the length was announced
// (the small one is passed over before the body) or not (the write that fills it fails), and the
// small one is left empty. Where every folder is on it, the download fails for want of room.
TEST(SelfUpdateDownload, ABuildThatDoesNotFitGoesToTheNextTemporaryFolder) {
  struct Case {
    const char* name;
    bool announced;
    bool everywhere;  // the cache and the AppImage on the small file system too
  };
  const Case cases[] = {
      {"announced length", true, false},
      {"no length", false, false},
      {"no folder has room", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateWorld w;
    const std::string old_build = t::standin_build("0.6.37");
    const SmallFileSystem mount(w.dir / "small", old_build.size() + 256 * 1024);
    if (!mount.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path& small = mount.at;
    fs::create_directories(small / "tmp");
    t::ScopedEnv tmpdir("TMPDIR", (small / "tmp").c_str());
    const fs::path cache = c.everywhere ? small / "cache" : w.dir / "cache";
    fs::create_directories(cache);
    t::ScopedEnv cache_home("XDG_CACHE_HOME", cache.c_str());
    const fs::path target = c.everywhere ? small / "Orvane.AppImage" : w.target;
    t::write_file(target, old_build);
    fs::permissions(target, fs::perms(0755));
    t::ScopedEnv appimage("APPIMAGE", target.c_str());
    w.publish("0.7.0", t::standin_build("0.7.0") + std::string(1024 * 1024, 'p'));
    if (!c.announced) w.host.always("/builds/0.7.0.AppImage", CdnReply::without_length());

    auto status = w.download();
    EXPECT_TRUE(fs::is_empty(small / "tmp"));
    if (c.everywhere) {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), "No space left on device (os error 28)");
      EXPECT_EQ(w.build_requests(), 3u);
      EXPECT_TRUE(fs::is_empty(cache));
      EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 3);
      EXPECT_EQ(t::read_file(target), old_build);
      continue;
    }
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_TRUE(status->ready);
    EXPECT_EQ(w.build_requests(), 2u);
    if (c.announced) {
      // Passed over before its body: the progress never starts again from the beginning.
      std::uint64_t before = 0;
      for (const auto& e : w.progress()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(e, m, std::regex("\"downloaded\":([0-9]+)"))) << e;
        const std::uint64_t now = std::stoull(m[1]);
        EXPECT_GE(now, before) << e;
        before = now;
      }
    }
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(cache)) folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().starts_with("orvane-update-"));
    EXPECT_EQ(t::mode_of(folders[0]), 0700u);
    EXPECT_EQ(t::mode_of(folders[0] / "build"), 0600u);
    ASSERT_TRUE(w.apply().has_value());
    EXPECT_EQ(w.app.restarts, 1);
    EXPECT_NE(t::run_standin(target).find("version 0.7.0"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(cache));
  }
}

// The build folders that a killed launcher left in the temporary folder, the cache and the
// AppImage's own folder are removed at the next start; what may still be in use, or is not such
// a folder of this user's, stays.
TEST(SelfUpdateTempFolders, StaleBuildFoldersAreSwept) {
  t::TempDir dir;
  const fs::path tmp = dir / "tmp", cache = dir / "cache", apps = dir / "apps",
                 elsewhere = dir / "x";
  for (const auto& p : {tmp, cache, apps, elsewhere}) fs::create_directories(p);
  t::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  t::ScopedEnv cache_home("XDG_CACHE_HOME", cache.c_str());
  const fs::path target = apps / "Orvane.AppImage";
  t::write_file(target, "old build");
  t::write_file(elsewhere / "keep", "x");
  const auto hours_ago = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  const auto stale_folder = [&](const fs::path& p) {
    fs::create_directories(p / "inner");
    t::write_file(p / "build", std::string(4096, 'b'));
    t::write_file(p / "inner" / "piece", "p");
    hours_ago(p);
    return p;
  };
  const std::vector<fs::path> swept = {
      stale_folder(tmp / "orvane-update-Ab12Cd"),
      stale_folder(cache / "orvane-update-Zz99Yy"),
      stale_folder(apps / "orvane-update-Qq11Ww"),
  };
  std::vector<fs::path> kept = {
      stale_folder(tmp / "orvane-update.Ab12Cd"),   // the package step's own, named otherwise
      stale_folder(tmp / "orvane-update-Ab12Cde"),  // not a name of ours
      stale_folder(cache / "other-update-Ab12Cd"),
  };
  // Made just now: another start's, that it may not have locked yet.
  fs::create_directories(tmp / "orvane-update-Fresh1");
  kept.push_back(tmp / "orvane-update-Fresh1");
  // In use: held by a live folder of this process, however old it looks.
  auto live = su::PrivateFolder::make(tmp);
  ASSERT_TRUE(live.has_value());
  t::write_file(live->path() / "build", "in flight");
  hours_ago(live->path());
  kept.push_back(live->path());
  // A link is never followed, and a plain file is not a build folder.
  fs::create_directory_symlink(elsewhere, tmp / "orvane-update-Link01");
  kept.push_back(tmp / "orvane-update-Link01");
  t::write_file(tmp / "orvane-update-File01", "f");
  hours_ago(tmp / "orvane-update-File01");
  kept.push_back(tmp / "orvane-update-File01");
  // Another user's.
  if (::geteuid() == 0) {
    const fs::path theirs = stale_folder(tmp / "orvane-update-Other1");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    hours_ago(theirs);
    kept.push_back(theirs);
  }

  EXPECT_EQ(su::sweep_stale_private_folders(target, std::chrono::minutes(1)), swept.size());
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::exists(live->path() / "build"));
  EXPECT_EQ(t::read_file(elsewhere / "keep"), "x");
  EXPECT_EQ(t::read_file(target), "old build");
  // Once this one is gone too, nothing more is left to sweep.
  live.reset();
  EXPECT_EQ(su::sweep_stale_private_folders(target, std::chrono::minutes(1)), 0u);
}

// The feed came over HTTPS, so its build is fetched over HTTPS only: a plain http download
// address is refused before anything is asked of it.
TEST(SelfUpdateDownload, AnHttpsFeedsBuildIsNotFetchedOverPlainHttp) {
  SelfUpdateWorld w;
  const std::string bytes = t::standin_build("0.7.0");
  t::write_file(w.dir / "host" / "builds" / "0.7.0.AppImage", bytes);
  const std::string plain = w.host.base_url() + "/builds/0.7.0.AppImage";
  w.host.always(kFeedPath,
                CdnReply::with_body(feed_for("0.7.0", plain, w.key.sign(bytes, "version:0.7.0"))));
  const std::string refusal = "The update download URL " + plain +
                              " does not use the `https` protocol, although the update feed "
                              "does, so nothing was downloaded.";
  auto downloaded = w.download();
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error(), refusal);
  auto applied = w.apply();
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), refusal);
  EXPECT_EQ(w.build_requests(), 0u);
  EXPECT_TRUE(w.progress().empty());
  EXPECT_EQ(w.app.restarts, 0);
}

TEST(SelfUpdateDownload, TwoAtOnceMakeOneRequest) {
  SelfUpdateWorld w;
  w.publish("0.7.0", t::standin_build("0.7.0"));
  w.host.set_latency(std::chrono::milliseconds(300));
  auto first = std::async(std::launch::async, [&] { return w.download(); });
  auto second = std::async(std::launch::async, [&] { return w.download(); });
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(second.get().has_value());
  EXPECT_EQ(w.build_requests(), 1u);
  EXPECT_EQ(w.su->staged_version(), "0.7.0");
}

// A download holds the operation lock while its build arrives; the downloads that wait for
// their turn are queued continuations, not waiting threads, so the runtime's task workers stay
// free for other commands all the while.
TEST(SelfUpdateDownload, WaitingForTheLockHoldsNoTaskWorker) {
  SelfUpdateWorld w;
  // The held build must outlast the look at the runtime: the launcher's own read time-out, not
  // the world's short one.
  su::UpdaterConfig patient;
  patient.endpoints = {w.base + kFeedPath};
  patient.pubkey = w.key.pubkey_b64;
  w.su = std::make_shared<su::SelfUpdateState>(
      su::UpdaterSetup{patient, "0.6.37", su::BundleType::appimage});
  w.app.managed().manage(w.su);
  w.publish("0.7.0", t::standin_build("0.7.0"));
  w.host.hold_after(1);
  const auto download = [&] { return t::start_command(w.app, "download_self_update", "{}"); };
  auto first = download();
  ASSERT_TRUE(w.host.wait_for("/builds", 1));
  // Two more, then other work, queued on the runtime in this order.
  auto second = download();
  auto third = download();
  std::promise<void> ran;
  auto other_work = ran.get_future();
  w.app.runtime().spawn([&ran] { ran.set_value(); });
  const bool free = other_work.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  w.host.release();
  EXPECT_TRUE(free) << "a task waited behind the downloads";
  for (auto* answer : {&first, &second, &third}) {
    const auto [ok, status] = answer->get();
    EXPECT_TRUE(ok) << status;
    EXPECT_NE(status.find("\"ready\":true"), std::string::npos) << status;
  }
  EXPECT_EQ(w.build_requests(), 1u);
  other_work.wait();
}

TEST(SelfUpdateDownload, NothingNewerDropsTheStagedBuild) {
  SelfUpdateWorld w;
  w.publish("0.7.0", t::standin_build("0.7.0"));
  ASSERT_TRUE(w.download().has_value());
  w.host.always(kFeedPath, CdnReply::with_body(R"({"version": "0.7.0", "platforms": {}})"));
  auto status = w.download();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->available);
  EXPECT_FALSE(w.su->staged_version().has_value());
}

TEST(SelfUpdateApply, ReplacesTheAppImageKeepingItsModeAndRestarts) {
  SelfUpdateWorld w;
  const std::string build = t::standin_build("0.7.0");
  w.publish("0.7.0", build);
  ASSERT_TRUE(w.base.starts_with("https://"));
  ASSERT_TRUE(w.download().has_value());
  auto outcome = w.apply();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, su::ApplyOutcome::restarting);
  EXPECT_EQ(w.app.restarts, 1);
  EXPECT_EQ(w.build_requests(), 1u);  // the staged build, not downloaded again
  EXPECT_EQ(t::read_file(w.target), build);
  EXPECT_EQ(t::mode_of(w.target), 0770u);
  EXPECT_NE(t::run_standin(w.target).find("version 0.7.0"), std::string::npos);
  // Nothing left behind: no backup folder in the cache, no temporary file beside the target.
  EXPECT_TRUE(fs::is_empty(w.dir / "cache"));
  EXPECT_EQ(std::distance(fs::directory_iterator(w.target.parent_path()), fs::directory_iterator()),
            1);
  EXPECT_FALSE(w.su->staged_version().has_value());
}

TEST(SelfUpdateApply, RelaunchRunsTheNewFileWithoutOneShotArguments) {
  SelfUpdateWorld w;
  const auto report = w.dir / "report.txt";
  t::ScopedEnv reported("STANDIN_REPORT", report.c_str());
  w.publish("0.7.0", t::standin_build("0.7.0"));
  ASSERT_TRUE(w.apply().has_value());
  // What the application's restart does: the installed program with the kept arguments.
  ASSERT_EQ(orvane::installed_program(), w.target);
  const auto args = orvane::restart_arguments(
      {"orvane-launcher", "ov-launcher://game/x", "--handle-launch-link", "--minimized"});
  ASSERT_TRUE(orvane::spawn_detached(orvane::installed_program(), args).has_value());
  ASSERT_TRUE(t::eventually([&] { return fs::exists(report); }));
  EXPECT_EQ(t::read_file(report),
            "version 0.7.0\nappimage " + w.target.string() + "\narg --minimized\n");
}

TEST(SelfUpdateApply, CompressedAppImages) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;  // the archive's folder
    std::string error;                          // empty: installs
    std::vector<std::string> members = {"."};   // of the folder, in this order
  };
  const std::string build = t::standin_build("0.7.0");
  const std::vector<Case> cases = {
      {"AppImage entry",
       [&](const fs::path& d) {
         t::write_file(d / "README", "x");
         t::write_file(d / "Orvane-0.7.0.AppImage", build);
       },
       ""},
      {"only a link named AppImage",
       [&](const fs::path& d) {
         t::write_file(d / "README", build);
         fs::create_symlink("README", d / "Orvane.AppImage");
       },
       "binary for the current target not found in the archive"},
      {"no AppImage", [&](const fs::path& d) { t::write_file(d / "Orvane", build); },
       "binary for the current target not found in the archive"},
      // Passed over, yet inflated: the work of unpacking is bounded as the build is.
      {"an entry before the AppImage that unpacks to more than a build may take",
       [&](const fs::path& d) {
         t::write_file(d / "Orvane-0.7.0.AppImage", build);
         t::write_file(d / "zeros", "");
         ASSERT_EQ(::truncate((d / "zeros").c_str(), static_cast<off_t>(su::kMaxUpdateBytes)), 0);
       },
       fmt::format("the archive unpacks to more than {} bytes", su::kMaxUpdateBytes),
       {"zeros", "Orvane-0.7.0.AppImage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateWorld w;
    const auto src = w.dir / "src";
    fs::create_directories(src);
    c.fill(src);
    std::vector<std::string> tar = {"/usr/bin/tar", "-czf", (w.dir / "b.tar.gz").string(), "-C",
                                    src.string()};
    tar.insert(tar.end(), c.members.begin(), c.members.end());
    const auto r = t::run_process(tar, {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    w.publish("0.7.0", t::read_file(w.dir / "b.tar.gz"));
    auto outcome = w.apply();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(t::read_file(w.target), build);
      EXPECT_EQ(t::mode_of(w.target), 0770u);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.error);
      EXPECT_EQ(w.app.restarts, 0);
      EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);
    }
  }
}

// The file-size limit makes the write of the new build fail part way: the target is still the
// old build, runnable, and nothing is left beside it.
TEST(SelfUpdateApply, WriteFailureLeavesTheOldLauncher) {
  SelfUpdateWorld w;
  const std::string build = t::standin_build("0.7.0") + std::string(64 * 1024, 'p');
  w.publish("0.7.0", build);
  ASSERT_TRUE(w.download().has_value());
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = build.size() / 2;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto outcome = w.apply();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "File too large (os error 27)");
  EXPECT_EQ(w.app.restarts, 0);
  EXPECT_EQ(t::mode_of(w.target), 0770u);
  EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(w.target.parent_path()), fs::directory_iterator()),
            1);
  EXPECT_TRUE(fs::is_empty(w.dir / "cache"));
  // The build is dropped after a failed install, not put back.
  EXPECT_FALSE(w.su->staged_version().has_value());
}

// The AppImage on a small file system of its own that the new build does not fit on: the
// backup is made in the AppImage's own folder (the other candidates are on other devices), the
// write fails for want of space, and the old build stays in place.
TEST(SelfUpdateApply, AFullFileSystemLeavesTheOldLauncher) {
  SelfUpdateWorld w;
  const std::string old_build = t::standin_build("0.6.37");
  const SmallFileSystem mount(w.dir / "small", old_build.size() + 256 * 1024);
  if (!mount.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const fs::path& mount_point = mount.at;
  const auto target = mount_point / "Orvane.AppImage";
  t::write_file(target, old_build);
  fs::permissions(target, fs::perms(0755));
  t::ScopedEnv appimage("APPIMAGE", target.c_str());
  w.publish("0.7.0", t::standin_build("0.7.0") + std::string(1024 * 1024, 'p'));
  auto outcome = w.apply();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "No space left on device (os error 28)");
  EXPECT_EQ(w.app.restarts, 0);
  EXPECT_EQ(t::read_file(target), old_build);
  EXPECT_NE(t::run_standin(target).find("version 0.6.37"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(mount_point), fs::directory_iterator()), 1);
}

TEST(SelfUpdateApply, RefusesWhatIsNotAnAppImageAndUnknownPackaging) {
  {
    SelfUpdateWorld w;
    w.publish("0.7.0", "#!/bin/sh\necho not an AppImage, but signed\n");
    auto outcome = w.apply();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "invalid updater binary format");
  }
  {
    // No package record and no APPIMAGE: our own executable (this test) is never overwritten.
    SelfUpdateWorld w(std::nullopt);
    t::ScopedEnv no_appimage("APPIMAGE", nullptr);
    w.publish("0.7.0", t::standin_build("0.7.0"));
    const auto self = fs::read_symlink("/proc/self/exe");
    const auto size = fs::file_size(self);
    // The check says so from the start, and nothing is fetched that could not be installed.
    const auto status = su::check_self_update(*w.su);
    EXPECT_TRUE(status.available);
    EXPECT_TRUE(status.cannot_install.value_or("").starts_with(
        "This launcher was not started from an AppImage"))
        << status.cannot_install.value_or("none");
    auto downloaded = w.download();
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error(), status.cannot_install.value_or(""));
    auto outcome = w.apply();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), status.cannot_install.value_or(""));
    EXPECT_EQ(fs::file_size(self), size);
    EXPECT_EQ(w.build_requests(), 0u);
    EXPECT_TRUE(w.progress().empty());
  }
  // An APPIMAGE that names no regular file is no AppImage to replace: the same refusal, and the
  // folder or pipe it names is left alone.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a named pipe" : "a folder");
    SelfUpdateWorld w(std::nullopt);
    const fs::path odd = w.dir / "odd.AppImage";
    if (fifo) {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    } else {
      fs::create_directories(odd);
    }
    t::ScopedEnv appimage("APPIMAGE", odd.c_str());
    w.publish("0.7.0", t::standin_build("0.7.0"));
    auto outcome = w.apply();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with("This launcher was not started from an AppImage"))
        << outcome.error();
    EXPECT_EQ(w.build_requests(), 0u);
    EXPECT_EQ(fs::status(odd).type(), fifo ? fs::file_type::fifo : fs::file_type::directory);
    EXPECT_EQ(w.app.restarts, 0);
  }
}

TEST(SelfUpdateApply, FeedOutcomesDecideWhatIsInstalled) {
  {
    // Nothing newer: null, and a staged build is dropped.
    SelfUpdateWorld w;
    w.publish("0.7.0", t::standin_build("0.7.0"));
    ASSERT_TRUE(w.download().has_value());
    w.host.always(kFeedPath, CdnReply::status_only(204));
    EXPECT_EQ(w.apply(), su::ApplyOutcome::nothing_to_do);
    EXPECT_FALSE(w.su->staged_version().has_value());
  }
  {
    // The feed fails with a build staged: the staged build is installed.
    SelfUpdateWorld w;
    w.publish("0.7.0", t::standin_build("0.7.0"));
    ASSERT_TRUE(w.download().has_value());
    w.host.always(kFeedPath, CdnReply::status_only(500));
    t::LogCapture logs;
    EXPECT_EQ(w.apply(), su::ApplyOutcome::restarting);
    EXPECT_EQ(
        logs.find("self-update: pre-install check failed; installing the staged build").size(), 1u);
    EXPECT_NE(t::run_standin(w.target).find("version 0.7.0"), std::string::npos);
  }
  {
    // The feed fails with nothing staged: its text, and nothing is downloaded.
    SelfUpdateWorld w;
    w.host.always(kFeedPath, CdnReply::status_only(500));
    auto outcome = w.apply();
    EXPECT_EQ(outcome.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(w.build_requests(), 0u);
  }
  {
    // V staged, W offered: W is downloaded with progress; a failed install of W keeps V staged.
    SelfUpdateWorld w;
    w.publish("0.7.0", t::standin_build("0.7.0"));
    ASSERT_TRUE(w.download().has_value());
    w.publish("0.7.1", "not an AppImage at all, but signed");
    const auto before = w.progress().size();
    auto outcome = w.apply();
    EXPECT_EQ(outcome.error(), "invalid updater binary format");
    EXPECT_GT(w.progress().size(), before);
    EXPECT_EQ(w.su->staged_version(), "0.7.0");
  }
}

TEST(SelfUpdateApply, GameSessionGates) {
  SelfUpdateWorld w;
  w.publish("0.7.0", t::standin_build("0.7.0"));
  {
    // First gate: nothing else happens, not even the feed check.
    AttachedGame game(w.state->session_registry);
    t::LogCapture logs;
    EXPECT_EQ(w.apply().error(), "Close any active games, then update.");
    EXPECT_EQ(
        logs.find("self-update: deferred - a launched game still holds a session channel").size(),
        1u);
    EXPECT_TRUE(w.host.requests().empty());
    // The download does not wait for games.
    EXPECT_TRUE(w.download().has_value());
  }
  w.su->clear();
  w.host.clear();

  // Second gate: a game attaches while the build downloads; the build stays staged, and the
  // next apply installs it without downloading again.
  w.host.hold_after(1);
  std::optional<AttachedGame> game;
  auto apply = std::async(std::launch::async, [&] { return w.apply(); });
  ASSERT_TRUE(w.host.wait_for("/builds", 1));
  game.emplace(w.state->session_registry);
  w.host.release();
  EXPECT_EQ(apply.get().error(), "Close any active games, then update.");
  EXPECT_EQ(w.su->staged_version(), "0.7.0");
  EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);
  game.reset();
  EXPECT_EQ(w.apply(), su::ApplyOutcome::restarting);
  EXPECT_EQ(w.build_requests(), 1u);
  EXPECT_NE(t::run_standin(w.target).find("version 0.7.0"), std::string::npos);
}

namespace {

// Stand-ins for pkexec, zenity, kdialog and sudo on PATH, and for apt-get and rpm. Each records
// its name in the log and ends with the status that its entry in `exits` gives (0 by default;
// apt-get's dry run takes the entry "apt-get --simulate", and says why it fails);
// pkexec and sudo, when they end with 0, run the rest of their command line as the real ones
// do (sudo first reads the password of -S), in a session of its own, out of the launcher's reach
// as a process of root's is. zenity and kdialog print a password. The package tools record
// their arguments and the folder mode, path and bytes of the file they were handed (the last).
// With `meddle`, pkexec and sudo first overwrite the package files the launcher wrote that are
// named on their command line, or put a named pipe in their place, as another program of the
// user could do between the launcher's check and the install; with `fifo_later` the pipe takes
// the file's place only once the privileged step is under way (when it makes its folder). An
// exit of `kHang` records the name and never ends; `kStubborn` does the same and ignores TERM;
// `kMissing` leaves the program off PATH; `kNotExecutable` leaves its file without the x bits.
enum class Meddle { none, tamper, fifo, fifo_later };
constexpr int kHang = -1;
constexpr int kMissing = -2;
constexpr int kStubborn = -3;
constexpr int kNotExecutable = -4;

struct ToolShims {
  t::TempDir bin;
  fs::path log = bin / "calls.log";
  fs::path handed_path = bin / "handed-path";
  std::optional<t::ScopedEnv> path;

  explicit ToolShims(const std::map<std::string, int>& exits, Meddle meddle = Meddle::none) {
    const std::string to_log = " >> '" + log.string() + "'\n";
    // The commands the privileged step uses, without the system's pkexec and sudo.
    const fs::path tools = bin / "tools";
    fs::create_directories(tools);
    const fs::path package_path = bin / "package-path";
    for (const char* tool :
         {"sh", "head", "sha256sum", "mktemp", "rm", "stat", "dirname", "cp", "cat", "printf",
          "mkfifo", "sleep", "dd", "timeout", "setsid", "tail"}) {
      fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
    }
    if (meddle == Meddle::fifo_later) {
      fs::remove(tools / "mktemp");
      t::write_file(tools / "mktemp", "#!/bin/sh\np=$(cat '" + package_path.string() +
                                          "') && rm -f \"$p\" && mkfifo \"$p\"\n"
                                          "exec /usr/bin/mktemp \"$@\"\n");
      fs::permissions(tools / "mktemp", fs::perms(0755));
    }
    const auto exit_of = [&](const std::string& n) { return exits.contains(n) ? exits.at(n) : 0; };
    for (const char* name : {"pkexec", "zenity", "kdialog", "sudo", "apt-get", "rpm"}) {
      const std::string n = name;
      const int code = exit_of(n);
      if (code == kMissing) continue;
      std::string script = "#!/bin/sh\n";
      if (n == "pkexec" || n == "sudo") {
        script += n == "sudo" ? "echo \"sudo $1\"" + to_log : "echo pkexec" + to_log;
        if (n == "sudo") {
          script +=
              "if [ \"$1\" = -S ]; then read -r pw; echo \"stdin $pw\"" + to_log + "fi\nshift\n";
        }
        if (meddle != Meddle::none) {
          script += "for a in \"$@\"; do case \"$a\" in */package.*) [ -f \"$a\" ] && ";
          script += meddle == Meddle::tamper ? "printf tampered > \"$a\""
                    : meddle == Meddle::fifo
                        ? "{ rm -f \"$a\"; mkfifo \"$a\"; }"
                        : "printf '%s' \"$a\" > '" + package_path.string() + "'";
          script += ";; esac; done\n";
        }
        script += code == 0       ? "exec setsid -w \"$@\"\n"
                  : code == kHang ? "exec sleep 600\n"
                                  : "exit " + std::to_string(code) + "\n";
      } else if (n == "apt-get" || n == "rpm") {
        // The words before the file, and the file.
        script += "words=" + n +
                  "; i=0\nfor a; do i=$((i + 1)); [ $i -lt $# ] && words=\"$words $a\"; "
                  "file=$a; done\necho \"$words\"" +
                  to_log;
        const std::string note_path = "printf '%s' \"$file\" > '" + handed_path.string() + "'\n";
        if (code == kHang || code == kStubborn) {
          if (code == kStubborn) script += "trap '' TERM\n";
          script += note_path + "exec sleep 600\n";
        } else {
          script += "stat -c 'folder %a' \"$(dirname \"$file\")\"" + to_log + note_path +
                    "cp \"$file\" '" + (bin / "handed").string() + "'\n";
          if (n == "apt-get") {
            const int check = exit_of("apt-get --simulate");
            script += "case \"$words\" in *--simulate*) code=" + std::to_string(check) +
                      ";; *) code=" + std::to_string(code) +
                      ";; esac\n[ $code -eq 0 ] || echo ' orvane-launcher : Depends: "
                      "orvane-extra but it is not installable'\nexit $code\n";
          } else {
            script += "exit " + std::to_string(code) + "\n";
          }
        }
      } else {
        script += "echo \"" + n + " $*\"" + to_log + "echo '  s3cret  '\nexit " +
                  std::to_string(code) + "\n";
      }
      t::write_file(bin / name, script);
      fs::permissions(bin / name, fs::perms(code == kNotExecutable ? 0644 : 0755));
    }
    path.emplace("PATH", (bin.path().string() + ":" + tools.string()).c_str());
  }
  std::string calls() const { return fs::exists(log) ? t::read_file(log) : ""; }
  bool handed() const { return fs::exists(bin / "handed"); }
};

}  // namespace

TEST(SelfUpdatePackage, DebianAndRpmGoThroughThePackageTool) {
  const std::string deb = std::string("!<arch>\ndebian-binary   ") + std::string(200, 'd');
  const std::string rpm = std::string("\xed\xab\xee\xdb", 4) + std::string(200, 'r');
  struct Case {
    const char* name;
    su::BundleType type;
    std::string bytes;
    std::map<std::string, int> exits;
    std::string expected_calls;  // the whole log
    std::string error;           // empty: installed
    Meddle meddle = Meddle::none;
    std::chrono::milliseconds limit = std::chrono::minutes(10);
    // The error is this text, a space and the path of a file that holds the verified build,
    // which stays while the launcher runs.
    bool names_kept_build = false;
  };
  const std::string password =
      "zenity --password --title=Authentication Required --text=Enter your password to install "
      "the update:\n";
  const std::string no_dialog =
      password + "kdialog --password Enter your password to install the update:\n";
  // apt's dry run, which decides on the new dependencies before anything changes, then apt.
  const std::string apt_check = "apt-get install --simulate --no-remove -q\n";
  const std::string apt_install =
      "apt-get install --yes --no-remove -q -o Dpkg::Options::=--force-confdef -o "
      "Dpkg::Options::=--force-confold\n";
  const std::string apt = apt_check + "folder 700\n" + apt_install + "folder 700\n";
  const std::string changed =
      "The update's file was changed before it could be installed, so nothing was installed.";
  const std::string too_long = "Installing the update did not finish in time and was stopped.";
  const std::string refused =
      "The system's package manager would not install the update, so nothing was changed. Its "
      "reason is in the launcher's log.";
  const std::string no_way =
      "The launcher's update needs an administrator's password, and this desktop has no way to "
      "ask for one. Install it in a terminal ";
  // Long enough for the stand-ins to reach the point where they stop.
  constexpr auto kShort = std::chrono::seconds(2);
  const std::vector<Case> cases = {
      {"pkexec works", su::BundleType::deb, deb, {}, "pkexec\n" + apt, ""},
      {"pkexec has no authentication agent: zenity's password for sudo",
       su::BundleType::rpm,
       rpm,
       {{"pkexec", 127}},
       "pkexec\n" + password + "sudo -S\nstdin s3cret\nrpm -U\nfolder 700\n",
       ""},
      {"no pkexec: zenity's password for sudo",
       su::BundleType::deb,
       deb,
       {{"pkexec", kMissing}},
       password + "sudo -S\nstdin s3cret\n" + apt,
       ""},
      {"no dialog: sudo without a prompt",
       su::BundleType::deb,
       deb,
       {{"pkexec", 127}, {"zenity", 1}, {"kdialog", 1}},
       "pkexec\n" + no_dialog + "sudo -n\n" + apt,
       ""},
      // Nothing here can ask for the password: the user is told the command that installs the
      // verified build.
      {"no authentication agent, no dialog and no sudo",
       su::BundleType::deb,
       deb,
       {{"pkexec", 127}, {"zenity", 1}, {"kdialog", 1}, {"sudo", kMissing}},
       "pkexec\n" + no_dialog,
       no_way + "as root with: apt install",
       Meddle::none,
       std::chrono::minutes(10),
       true},
      {"no pkexec, no dialog, and sudo wants a password",
       su::BundleType::rpm,
       rpm,
       {{"pkexec", kMissing}, {"zenity", 1}, {"kdialog", 1}, {"sudo", 1}},
       no_dialog + "sudo -n\n",
       no_way + "with: sudo rpm -U",
       Meddle::none,
       std::chrono::minutes(10),
       true},
      // The user said no once: not asked again.
      {"the user cancels pkexec's dialog",
       su::BundleType::rpm,
       rpm,
       {{"pkexec", 126}},
       "pkexec\n",
       "Installing the update was cancelled."},
      {"pkexec fails otherwise",
       su::BundleType::deb,
       deb,
       {{"pkexec", 1}},
       "pkexec\n",
       "Failed to install package"},
      {"sudo fails",
       su::BundleType::deb,
       deb,
       {{"pkexec", 127}, {"sudo", 1}},
       "pkexec\n" + password + "sudo -S\nstdin s3cret\n",
       "Failed to install package"},
      // The new build needs a package that cannot be had: apt's dry run says so, and nothing
      // is installed.
      {"apt cannot have the new dependencies",
       su::BundleType::deb,
       deb,
       {{"apt-get --simulate", 100}},
       "pkexec\n" + apt_check + "folder 700\n",
       refused},
      {"the package tool fails",
       su::BundleType::deb,
       deb,
       {{"apt-get", 100}},
       "pkexec\n" + apt,
       "Failed to install package"},
      // The step's own failures are not taken for pkexec's answers: no second try through sudo
      // for a missing tool, and no "cancelled" for one that cannot be run.
      {"the package tool is missing",
       su::BundleType::deb,
       deb,
       {{"apt-get", kMissing}},
       "pkexec\n",
       "Failed to install package"},
      {"the package tool cannot be run",
       su::BundleType::rpm,
       rpm,
       {{"rpm", kNotExecutable}},
       "pkexec\n",
       "Failed to install package"},
      // Our file changed after the check: root finds that its copy is not the verified build
      // and installs nothing, on either route, and says so.
      {"the package changed after the check",
       su::BundleType::deb,
       deb,
       {},
       "pkexec\n",
       changed,
       Meddle::tamper},
      {"the package changed after the check, through sudo",
       su::BundleType::rpm,
       rpm,
       {{"pkexec", 127}},
       "pkexec\n" + password + "sudo -S\nstdin s3cret\n",
       changed,
       Meddle::tamper},
      // A named pipe in its place would keep root reading for ever.
      {"the package became a named pipe",
       su::BundleType::deb,
       deb,
       {},
       "pkexec\n",
       changed,
       Meddle::fifo},
      // Also once root has started on it: root opens the file once and does not wait on it.
      {"the package became a named pipe while root took it",
       su::BundleType::deb,
       deb,
       {},
       "pkexec\n",
       changed,
       Meddle::fifo_later,
       std::chrono::seconds(30)},
      {"the package tool never ends",
       su::BundleType::deb,
       deb,
       {{"apt-get", kHang}},
       "pkexec\n" + apt_check,
       too_long,
       Meddle::none,
       kShort},
      // Stopped for good only by the KILL that follows: root's folder still goes.
      {"the package tool never ends and ignores TERM",
       su::BundleType::rpm,
       rpm,
       {{"rpm", kStubborn}},
       "pkexec\nrpm -U\n",
       too_long,
       Meddle::none,
       kShort},
      {"pkexec never ends",
       su::BundleType::rpm,
       rpm,
       {{"pkexec", kHang}},
       "pkexec\n",
       too_long,
       Meddle::none,
       kShort},
      {"not a deb",
       su::BundleType::deb,
       "!<arch>\nsomething-else " + std::string(40, 'x'),
       {},
       "",
       "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateWorld w(c.type, true, std::chrono::minutes(15), c.limit);
    ToolShims shims(c.exits, c.meddle);
    w.publish("0.7.0", c.bytes);
    t::LogCapture logs;
    auto outcome = w.apply();
    const std::string calls = shims.calls();
    EXPECT_EQ(calls, c.expected_calls);
    if (c.names_kept_build) {
      ASSERT_FALSE(outcome.has_value());
      ASSERT_TRUE(outcome.error().starts_with(c.error + " /")) << outcome.error();
      EXPECT_EQ(t::read_file(outcome.error().substr(c.error.size() + 1)), c.bytes);
      EXPECT_EQ(w.su->staged_version(), "0.7.0");
    } else if (!c.error.empty()) {
      EXPECT_EQ(outcome.has_value() ? "installed" : outcome.error(), c.error);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error() << "\n" << calls;
    }
    // apt's reason is in the log.
    if (c.error == refused) {
      const auto said = logs.find("self-update: the package tool refused the update");
      ASSERT_EQ(said.size(), 1u) << logs.dump();
      EXPECT_NE(said[0].field("output").value_or("").find(
                    "Depends: orvane-extra but it is not installable"),
                std::string::npos)
          << said[0].field("output").value_or("");
    }
    // The AppImage was never touched.
    EXPECT_NE(t::run_standin(w.target).find("version 0.6.37"), std::string::npos);
    // Exactly the verified bytes, copied by the privileged step into a folder of its own,
    // which is gone again, also after a stop at the limit.
    if (shims.handed()) {
      EXPECT_EQ(t::read_file(shims.bin / "handed"), c.bytes);
    }
    if (fs::exists(shims.handed_path)) {
      const fs::path handed = t::read_file(shims.handed_path);
      EXPECT_TRUE(handed.string().starts_with("/tmp/orvane-update.")) << handed;
      EXPECT_TRUE(t::eventually([&] { return !fs::exists(handed.parent_path()); })) << handed;
    }
  }
}
