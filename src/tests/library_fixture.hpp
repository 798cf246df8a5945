/*
 * Lets a test call a launcher command as if it were an ordinary function: the call goes to the
 * dispatcher with a reply object, and the test thread sleeps until that object has filled a shared
 * slot. The fixture at the end adds a temporary home, an app and its state, built in that order
 * because each needs the one before.
 */
#pragma once

// What the tests of the library side share: a launcher state in a temporary home with the
// default settings, a way to register an installed game, and calls through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "commands/command_table.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::testing {

// One call through the dispatcher: whether it succeeded, and its answer as compact JSON.
struct CommandAnswer {
  bool ok = false;
  std::string json;
};

// Passes the answer to the waiting thread. The slot is shared, so a reply that comes after the
// caller gave up still writes to live memory.
class AnswerReply final : public commands::Reply {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandAnswer> answer;
  };
  explicit AnswerReply(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void resolve(platform::json::Value v) override { put(true, v); }
  void reject(platform::json::Value v) override { put(false, v); }

 private:
  // The answer is set under the lock that the waiter checks it under, so the wake-up cannot be
  // missed.
  void put(bool ok, const platform::json::Value& v) {
    std::lock_guard lock(slot_->mutex);
    slot_->answer = CommandAnswer{ok, platform::json::to_compact(v)};
    slot_->changed.notify_all();
  }
  std::shared_ptr<Slot> slot_;
};

// `args` must be valid JSON, since the parse result is taken unchecked. After 60 seconds without a
// reply the result is a failure with the plain text `no answer`.
inline CommandAnswer call_command(AppHandle& app, std::string name, std::string_view args) {
  auto slot = std::make_shared<AnswerReply::Slot>();
  commands::Invocation inv{std::move(name), platform::json::parse(args).value(),
                           std::make_unique<AnswerReply>(slot)};
  EXPECT_TRUE(commands::dispatch_command(inv, app));
  std::unique_lock lock(slot->mutex);
  // The condition also covers an answer that came before the wait began.
  slot->changed.wait_for(lock, std::chrono::seconds(60), [&] { return slot->answer.has_value(); });
  return slot->answer.value_or(CommandAnswer{false, "no answer"});
}

inline std::string json_text(std::string_view s) {
  std::string out;
  platform::json::append_quoted(out, s);
  return out;
}

class LibraryTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so `state` is already usable.
  LibraryTest() { *state->settings.lock() = core::default_settings(); }

  std::filesystem::path library() const { return core::resolve_library_dir(); }

  // A registered game whose folder holds `files` (relative path -> contents).
  std::filesystem::path install(
      const std::string& id, const std::string& name,
      std::initializer_list<std::pair<std::string, std::string>> files = {}) {
    const auto dir = library() / id;
    std::filesystem::create_directories(dir);
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories((dir / path).parent_path());
      write_file(dir / path, bytes);
    }
    auto registry = state->launcher_state.lock();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(apps::register_app(*registry, id, name, dir, "1.0.0"));
    return dir;
  }

  CommandAnswer call(std::string name, std::string_view args = "{}") {
    return call_command(app, std::move(name), args);
  }

  // Must come first: the folders resolve against this home, and it outlives the app and the state.
  ScopedHome home;
  FakeApp app;
  std::shared_ptr<AppState> state = manage_state(app);
};

}  // namespace orvane::testing
