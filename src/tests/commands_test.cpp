#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace json = orvane::platform::json;
namespace commands = orvane::commands;
using orvane::testing::FakeApp;
using orvane::testing::manage_state;

namespace {

// Collects the answers a call gets.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::string>> got;  // ok, compact JSON

  void add(bool ok, const json::Value& v) {
    std::lock_guard lock(mutex);
    got.emplace_back(ok, json::to_compact(v));
    changed.notify_all();
  }
  std::vector<std::pair<bool, std::string>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

class TestReply final : public commands::Reply {
 public:
  explicit TestReply(std::shared_ptr<Answers> a) : answers_(std::move(a)) {}
  void resolve(json::Value v) override { answers_->add(true, v); }
  void reject(json::Value v) override { answers_->add(false, v); }

 private:
  std::shared_ptr<Answers> answers_;
};

commands::Invocation invocation(std::string name, std::string_view args_json,
                                std::shared_ptr<Answers> answers) {
  return {std::move(name), json::parse(args_json).value(), std::make_unique<TestReply>(std::move(answers))};
}

}  // namespace

TEST(Dispatch, NamesMatchWholeAndExactly) {
  FakeApp app;
  auto answers = std::make_shared<Answers>();
  for (std::string name : {"Get_config", "get_config ", "", "plugin:get_config", "get_confi"}) {
    auto inv = invocation(name, "{}", answers);
    EXPECT_FALSE(commands::dispatch_command(inv, app)) << '"' << name << '"';
    EXPECT_NE(inv.reply, nullptr) << "an unknown name leaves the call to the caller";
  }
  EXPECT_TRUE(answers->got.empty());
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
  FakeApp app;
  manage_state(app);
  auto answers = std::make_shared<Answers>();
  auto inv = invocation("get_config", R"({"unrelated": 1})", answers);
  ASSERT_TRUE(commands::dispatch_command(inv, app));
  ASSERT_EQ(answers->got.size(), 1u);
  EXPECT_TRUE(answers->got[0].first);
  EXPECT_NE(answers->got[0].second.find("\"default_api_base_url\""), std::string::npos);
}

TEST(Dispatch, TheConfigurationNamesTheLocaleDatesAreWrittenIn) {
  FakeApp app;
  manage_state(app);
  auto answers = std::make_shared<Answers>();
  const auto date_locale = [&] {
    auto inv = invocation("get_config", "{}", answers);
    EXPECT_TRUE(commands::dispatch_command(inv, app));
    const std::string& view = answers->got.back().second;
    const std::size_t at = view.find("\"date_locale\":");
    return at == std::string::npos ? view : view.substr(at);
  };
  orvane::testing::ScopedEnv all("LC_ALL", nullptr);
  orvane::testing::ScopedEnv unset_time("LC_TIME", nullptr);
  orvane::testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  {
    orvane::testing::ScopedEnv time("LC_TIME", "de_DE.UTF-8");
    EXPECT_EQ(date_locale(), R"("date_locale":"de-DE"})");
  }
  orvane::testing::ScopedEnv c("LANG", "C.UTF-8");
  EXPECT_EQ(date_locale(), R"("date_locale":null})");
}

TEST(Dispatch, AsynchronousCommandsAnswerOnceFromTheRuntime) {
  orvane::testing::ScopedHome home;
  FakeApp app;
  manage_state(app);
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < 3; ++i) {
    auto inv = invocation("list_apps", "{}", answers);
    ASSERT_TRUE(commands::dispatch_command(inv, app));
  }
  auto got = answers->wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& [ok, text] : got) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "[]");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers->got.size(), 3u);
}

TEST(Dispatch, AMissingManagedObjectFailsTheCall) {
  FakeApp app;
  auto answers = std::make_shared<Answers>();
  auto inv = invocation("get_settings", "{}", answers);
  ASSERT_TRUE(commands::dispatch_command(inv, app));
  auto got = answers->wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, "\"state not managed for field `appState` on command `get_settings`\"");
}

TEST(Dispatch, RestartIsNeverAnswered) {
  FakeApp app;
  auto answers = std::make_shared<Answers>();
  auto inv = invocation("restart_app", "{}", answers);
  ASSERT_TRUE(commands::dispatch_command(inv, app));
  EXPECT_EQ(app.restarts, 1);
  EXPECT_TRUE(answers->got.empty());
}

TEST(Dispatch, ACallDroppedWithoutAnAnswerIsRejectedOnce) {
  FakeApp app;
  auto answers = std::make_shared<Answers>();
  {
    commands::Call call(invocation("x_command", "{}", answers), app);
  }
  {
    commands::Call call(invocation("y_command", "{}", answers), app);
    call.ok(json::Value(1));
    call.ok(json::Value(2));
    call.fail("late");
  }
  ASSERT_EQ(answers->got.size(), 2u);
  EXPECT_FALSE(answers->got[0].first);
  EXPECT_EQ(answers->got[1], (std::pair<bool, std::string>{true, "1"}));
}

TEST(Dispatch, ABodyThatThrowsIsAnsweredWithAFailure) {
  FakeApp app;
  const std::string failed =
      "\"The launcher could not finish x_command. Please try again. Contact support if this "
      "keeps happening.\"";
  struct Case {
    const char* name;
    void (*run)(commands::Call&);
    std::pair<bool, std::string> answer;
  } const cases[] = {
      {"out of memory", [](commands::Call&) { throw std::bad_alloc(); }, {false, failed}},
      {"a library's exception", [](commands::Call&) { throw std::runtime_error("bad"); },
       {false, failed}},
      {"not an exception", [](commands::Call&) { throw 1; }, {false, failed}},
      {"after answering",
       [](commands::Call& call) {
         call.ok(json::Value(1));
         throw std::bad_alloc();
       },
       {true, "1"}},
  };
  for (const auto& c : cases) {
    auto answers = std::make_shared<Answers>();
    {
      commands::Call call(invocation("x_command", "{}", answers), app);
      commands::invoke(commands::Command{"x_command", commands::Mode::sync, c.run}, call);
    }
    ASSERT_EQ(answers->got.size(), 1u) << c.name;
    EXPECT_EQ(answers->got[0], c.answer) << c.name;
  }
}

TEST(Args, TypesAndTheirTexts) {
  struct Case {
    std::string_view args;
    std::function<std::string(const commands::Args&)> read;
    std::string_view expected;  // "ok:<value>" or the error text
  } cases[] = {
      {R"({})", [](auto& a) { auto r = a.text("gameId"); return r ? "ok:" + *r : r.error(); },
       "invalid args `gameId` for command `cmd`: command cmd missing required key gameId"},
      {R"({"name": null})", [](auto& a) { auto r = a.text("name"); return r ? "ok:" + *r : r.error(); },
       "invalid args `name` for command `cmd`: invalid type: null, expected a string"},
      {R"({"fresh": null})",
       [](auto& a) { auto r = a.optional_boolean("fresh"); return r ? std::string(*r ? "ok:set" : "ok:none") : r.error(); },
       "ok:none"},
      {R"({"fresh": "yes"})",
       [](auto& a) { auto r = a.optional_boolean("fresh"); return r ? std::string("ok") : r.error(); },
       "invalid args `fresh` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {R"({"count": 0})", [](auto& a) { auto r = a.u32("count"); return r ? "ok:" + std::to_string(*r) : r.error(); },
       "ok:0"},
      {R"({"count": 4294967295})",
       [](auto& a) { auto r = a.u32("count"); return r ? "ok:" + std::to_string(*r) : r.error(); }, "ok:4294967295"},
      {R"({"count": -1})", [](auto& a) { auto r = a.u32("count"); return r ? std::string("ok") : r.error(); },
       "invalid args `count` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"count": 4294967296})", [](auto& a) { auto r = a.u32("count"); return r ? std::string("ok") : r.error(); },
       "invalid args `count` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"count": 2.5})", [](auto& a) { auto r = a.u32("count"); return r ? std::string("ok") : r.error(); },
       "invalid args `count` for command `cmd`: invalid type: floating point `2.5`, expected u32"},
      {R"({"pid": "42"})", [](auto& a) { auto r = a.u32("pid"); return r ? std::string("ok") : r.error(); },
       "invalid args `pid` for command `cmd`: invalid type: string \"42\", expected u32"},
      {R"({"bytesPerSec": null})",
       [](auto& a) { auto r = a.optional_u64("bytesPerSec"); return r ? std::string(*r ? "ok:set" : "ok:none") : r.error(); },
       "ok:none"},
      {R"({"env": [["A", "1"], ["B", "2"]]})",
       [](auto& a) { auto r = a.pairs("env"); return r ? "ok:" + std::to_string(r->size()) : r.error(); }, "ok:2"},
      {R"({"env": [["A"]]})", [](auto& a) { auto r = a.pairs("env"); return r ? std::string("ok") : r.error(); },
       "invalid args `env` for command `cmd`: invalid length 1, expected a tuple of size 2"},
      {R"([1, 2])", [](auto& a) { auto r = a.text("id"); return r ? std::string("ok") : r.error(); },
       "invalid args `id` for command `cmd`: command cmd missing required key id"},
  };
  for (const auto& c : cases) {
    const std::variant<json::Value, commands::RawBody> body = json::parse(c.args).value();
    const commands::Args args("cmd", body);
    EXPECT_EQ(c.read(args), c.expected) << c.args;
  }
  const std::variant<json::Value, commands::RawBody> raw = commands::RawBody{"bytes"};
  EXPECT_EQ(commands::Args("cmd", raw).text("path").error(),
            "invalid args `path` for command `cmd`: command cmd expected a value for key path but the IPC "
            "call used a bytes payload");
}
