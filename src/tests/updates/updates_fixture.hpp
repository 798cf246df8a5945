#pragma once

// A launcher state in a temporary home, signed in, pointed at the fake store API, with a fake CDN
// serving what the depot builder publishes for the game "game".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "app/app_state.hpp"
#include "auth/session.hpp"
#include "commands/command_table.hpp"
#include "depot_builder.hpp"
#include "fakes/fake_cdn.hpp"
#include "fakes/fake_store_api.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "quarn-core/state/install_state.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::testing {

// The answer of one call, once it comes.
class Answer {
 public:
  void set(bool ok, const platform::json::Value& v) {
    std::lock_guard lock(mutex_);
    got_ = {ok, platform::json::to_compact(v)};
    changed_.notify_all();
  }
  // {ok, compact JSON}; {false, "no answer"} when none came within the limit.
  std::pair<bool, std::string> wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return got_.has_value(); });
    return got_.value_or(std::pair<bool, std::string>{false, "no answer"});
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return got_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<bool, std::string>> got_;
};

// Starts the command on the app as the interface invokes it; its answer comes to the Answer.
inline std::shared_ptr<Answer> start_command(FakeApp& app, std::string name,
                                             std::string_view args) {
  class Reply final : public commands::Reply {
   public:
    explicit Reply(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
    void resolve(platform::json::Value v) override { a_->set(true, v); }
    void reject(platform::json::Value v) override { a_->set(false, v); }

   private:
    std::shared_ptr<Answer> a_;
  };
  auto answer = std::make_shared<Answer>();
  commands::Invocation inv{std::move(name), platform::json::parse(args).value(),
                           std::make_unique<Reply>(answer)};
  EXPECT_TRUE(commands::dispatch_command(inv, app));
  return answer;
}

class UpdatesRoad : public ::testing::Test {
 protected:
  using Tree = std::map<std::string, std::string>;

  void SetUp() override {
    // Sign-outs clear the keyring entry: never the desktop's own keyring.
    if (!on_private_bus())
      GTEST_SKIP() << "needs a private session bus: run through ctest or scripts/bus-session";
    store = std::make_unique<FakeStoreApi>();
    cdn = std::make_unique<FakeCdn>(cdn_root.path());
    state = manage_state(app, {{"PELLIX__API__BASE_URL", store->base_url()}});
    state->settings.lock()->default_install_dir = home / "lib";
    *state->session.lock() =
        auth::Session{auth::kSessionSchema, "tok-1", 1924992000, "player", {}, true};
  }

  void TearDown() override {
    if (cdn) cdn->release();
  }

  // Publishes the tree as `version` of the game and makes the store answer with it. `totals`
  // replaces the store's install and download sizes; `programs` are published executable.
  depot_builder::BuildResult publish(
      const Tree& tree, const std::string& version,
      std::optional<std::pair<std::uint64_t, std::uint64_t>> totals = std::nullopt,
      std::uint32_t chunk_size = 16384, const std::vector<std::string>& programs = {}) {
    TempDir scratch;
    for (const auto& [rel, content] : tree) {
      std::filesystem::create_directories((scratch / "t" / rel).parent_path());
      write_file(scratch / "t" / rel, content);
    }
    for (const auto& rel : programs)
      std::filesystem::permissions(scratch / "t" / rel, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    depot_builder::BuildOptions o;
    o.tree = scratch / "t";
    o.out = cdn_root.path();
    o.game_id = "game";
    o.version = version;
    o.chunk_size = chunk_size;
    o.zstd_level = 1;
    o.base_url = cdn->base_url();
    for (std::size_t i = 0; i < o.kek.size(); ++i) o.kek[i] = static_cast<std::uint8_t>(i * 5 + 1);
    o.launch = {
        quarn::LaunchProfile{"default", "Play", quarn::Platform::linux, "bin/game", {}, {}, {}}};
    auto built = depot_builder::build_depot(o);
    if (!built) throw std::runtime_error(built.error());
    std::string text = read_file(built->version_manifest);
    if (totals) {
      text = std::regex_replace(text, std::regex(R"("install_size_bytes":\s*\d+)"),
                                "\"install_size_bytes\": " + std::to_string(totals->first));
      text = std::regex_replace(text, std::regex(R"("download_size_bytes":\s*\d+)"),
                                "\"download_size_bytes\": " + std::to_string(totals->second));
    }
    store->reply("manifest", FakeReply::json(text));
    return std::move(*built);
  }

  // Bytes that do not compress, different for every seed.
  static std::string noise(std::size_t n, std::uint64_t seed) {
    std::string s(n, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return s;
  }

  std::shared_ptr<Answer> start(std::string name, std::string_view args) {
    return start_command(app, std::move(name), args);
  }
  std::pair<bool, std::string> call(std::string name, std::string_view args) {
    return start(std::move(name), args)->wait();
  }

  // An install of six small files started against a CDN that answers the first two objects and
  // then holds every request, whose fetches try again until `stall_limit` without a byte ends the
  // run; `seed` makes the files.
  std::shared_ptr<Answer> start_install_that_stalls(std::chrono::milliseconds stall_limit,
                                                    std::uint64_t seed) {
    Tree tree;
    for (std::uint64_t i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = noise(16000, seed + i);
    publish(tree, "1.0.0");
    state->install_tuning.stall_limit = stall_limit;
    state->cdn_timing.max_retries = 1000;
    cdn->hold_after(2);
    return start("install_updates", R"({"gameId":"game","displayName":"Game"})");
  }

  std::filesystem::path dir() const { return home / "lib/game"; }
  static std::string quoted(const std::string& s) {
    std::string q;
    platform::json::append_quoted(q, s);
    return q;
  }

  void write_state(const std::string& version, std::vector<quarn::InstalledDepot> depots = {}) {
    std::filesystem::create_directories(dir());
    quarn::InstallState s;
    s.version = version;
    s.game_id = "game";
    s.branch = "main";
    s.installed_depots = std::move(depots);
    ASSERT_TRUE(
        quarn::write_install_state(quarn::new_installation(dir(), quarn::Platform::linux), s));
  }

  ScopedHome home;
  TempDir cdn_root;
  std::unique_ptr<FakeStoreApi> store;
  std::unique_ptr<FakeCdn> cdn;
  // After the fakes: its runtime finishes the running tasks while the fakes still answer.
  FakeApp app;
  std::shared_ptr<AppState> state;
};

}  // namespace orvane::testing
