// The pieces under every project operation: the progress throttle, the waiting project lock and
// the version an add asks for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/project_op_lock.hpp"
#include "commands/call.hpp"
#include "kiv-core/tests/index_builder.hpp"
#include "kiv/kiv_progress.hpp"
#include "kiv/operation_runner.hpp"
#include "kiv/project_change.hpp"
#include "kiv/project_turn.hpp"
#include "platform/json/parse.hpp"
#include "support/eventually.hpp"
#include "tests/fake_app.hpp"

namespace kv = orvane::kiv;
using namespace orvane::testing;

namespace {

constexpr std::uint64_t MiB = 1048576;

// Each row gets its own FakeApp and its own marks, so no mark carries over from one case to the
// next. Time is a plain variable moved forward by hand, which lets the rows test the
// quarter-second wait without sleeping.
TEST(KivProgress, ReportsAreThrottledPerStepName) {
  using std::chrono::milliseconds;
  // With a total the step is a hundredth of it, rounded down but at least 1. A total of 250 gives
  // a step of 2, so of the reports 1, 2, 3, 4 and 250 only 2, 4 and 250 go out.
  struct Case {
    const char* what;
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> reports;
    std::vector<std::uint64_t> sent;
    // The default is longer than the quarter-second wait, so rows that leave it out are decided by
    // the step size alone. The row at 100 ms shows the wait: 0 goes at once, 51 goes at 300 ms,
    // 102 at 600 ms, and 1788 only 100 ms later because it is the total.
    milliseconds apart{1000};  // the time between two reports
  } cases[] = {
      {"a first report below a step is held back; 0 is sent", 1000, {5, 0, 9, 10}, {0, 10}},
      {"total 0: the step is 1 and 0 goes once", 0, {0}, {0}},
      {"total 250: a step of 2", 250, {1, 2, 3, 4, 250}, {2, 4, 250}},
      {"no total: one per MiB",
       std::nullopt,
       {0, MiB / 2, MiB, MiB * 3 / 2, 2 * MiB},
       {0, MiB, 2 * MiB}},
      {"the total goes even within a step of the last", 1000, {990, 995, 1000}, {990, 1000}},
      {"a report below the mark is dropped and leaves the mark", 1000, {50, 20, 59, 60}, {50, 60}},
      {"a new attempt at 0 starts again", 1000, {500, 0, 5, 10}, {500, 0, 10}},
      // A listed size of 1788 bytes is a step of 17: bytes arriving fast send few events.
      {"steps within a quarter second wait",
       1788,
       {0, 17, 34, 51, 68, 85, 102, 1788},
       {0, 51, 102, 1788},
       milliseconds(100)},
      {"a start and the end go at once", 1000, {0, 100, 900, 1000}, {0, 1000}, milliseconds(1)},
  };
  for (const auto& c : cases) {
    FakeApp app;
    kv::ProgressMarks marks;
    auto clock = kv::ProgressMarks::Clock::time_point{};
    // The lambda holds the clock by reference, so every advance in the loop below is seen by the
    // next report.
    marks.now = [&] { return clock; };
    for (auto done : c.reports) {
      kv::emit_kiv_progress(app, marks, "com.a", done, c.total);
      clock += c.apart;
    }
    std::vector<std::string> want;
    for (auto done : c.sent) {
      // The payloads are compared as text, so the order of the members matters, and a missing
      // total must be written as null rather than left out.
      want.push_back(fmt::format(R"({{"done":{},"name":"com.a","total":{}}})", done,
                                 c.total ? std::to_string(*c.total) : "null"));
    }
    // Comparing the whole list makes one event too many fail just as one too few does.
    EXPECT_EQ(app.payloads("kiv-progress"), want) << c.what;
  }
}

TEST(KivProgress, EachNameHasItsOwnMarkAndTheBoundHolds) {
  FakeApp app;
  auto hook = kv::kiv_progress_hook(app);
  // The step here is 1234, which is no multiple of the 97 used between reports, so the reports do
  // not land neatly on the steps.
  const std::uint64_t total = 123457;
  // Reports of every size, from two threads at once, each name only growing.
  auto report = [&](const char* name) {
    // The loop ends at 123384, short of the total by 73, so the call after it is what reports the
    // end.
    for (std::uint64_t done = 0; done <= total; done += 97) (*hook)(name, done, total);
    (*hook)(name, total, total);
  };
  // One hook serves both threads at the same time. The join has to come before the payloads are
  // read, or the events of com.a could still be arriving.
  std::thread a(report, "com.a");
  report("com.b");
  a.join();
  for (const char* name : {"com.a", "com.b"}) {
    std::vector<std::uint64_t> done;
    // The events of both names lie mixed in one list. Only the order within a name is fixed, so
    // they are sorted out by name before anything is checked.
    for (const auto& p : app.payloads("kiv-progress")) {
      auto v = orvane::platform::json::parse(p).value();
      if (v.find("name")->as_string() == name) done.push_back(v.find("done")->as_uint());
    }
    ASSERT_FALSE(done.empty());
    // The bound is 123457 / 1234 + 2 = 102 events: one for each full step, with room for the 0 at
    // the start and the total at the end.
    EXPECT_LE(done.size(), total / (total / 100) + 2) << name;
    EXPECT_EQ(done.front(), 0u) << name;
    EXPECT_EQ(done.back(), total) << name;
    EXPECT_TRUE(std::ranges::is_sorted(done)) << name;
  }
}

TEST(ProjectOpLock, WaitersGoInTurnWithoutHoldingWorkers) {
  FakeApp app;  // two runtime workers
  orvane::ProjectOpLock lock;
  // The test takes the lock first, so all six operations below have to queue.
  lock.lock();
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    // `i` is captured by value because the loop variable changes before the callback runs; the
    // rest is shared by reference.
    lock.acquire(app.runtime(), [&, i](orvane::ProjectOpLock::Turn turn) {
      {
        // The number is recorded while the turn is still held, so `order` shows the order of the
        // turns and not a race between the two workers.
        const std::lock_guard g(m);
        order.push_back(i);
      }
      // The turn is given back before `done` is raised. Once `done` reads 6 no turn is left open,
      // which is what lets the `try_lock` at the end succeed.
      turn.release();
      ++done;
    });
  }
  EXPECT_EQ(lock.waiting(), 6u);
  // Six operations wait, yet both workers are free for other commands.
  std::promise<void> ran;
  app.runtime().spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  ASSERT_TRUE(eventually([&] { return done == 6; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// A project operation waits for its blocking job without a task worker: with a runtime of one
// worker, other commands go on while the job is held.
TEST(ProjectOpLock, ARunningOperationsBlockingJobHoldsNoWorker) {
  namespace json = orvane::platform::json;
  using Answer = std::promise<std::string>;
  // Hands the outcome of the call to a promise as text. The prefix on a rejection keeps a failure
  // from being taken for the expected answer.
  class Recorded final : public orvane::commands::Reply {
   public:
    explicit Recorded(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    void resolve(json::Value v) override { answer_->set_value(json::to_compact(v)); }
    void reject(json::Value v) override { answer_->set_value("rejected " + json::to_compact(v)); }

   private:
    std::shared_ptr<Answer> answer_;
  };
  FakeApp app(1);
  auto state = manage_state(app);
  auto answer = std::make_shared<Answer>();
  auto answered = answer->get_future();
  // `started` tells the test that the job is running, and `release` keeps it blocked until the
  // test has seen the worker take other work.
  std::promise<void> started, release;
  const std::shared_future<void> released = release.get_future().share();
  auto call = std::make_shared<orvane::commands::Call>(
      orvane::commands::Invocation{"kiv_test", json::Value::object(),
                                   std::make_unique<Recorded>(answer)},
      app);
  kv::run_in_project_turn(*call, *state, [&] {
    return kv::run_blocking_operation(app.runtime(), [&] {
      started.set_value();
      released.wait();
      return json::Value("done");
    });
  });
  // The test lets go of its own reference while the operation is under way, so the answer must not
  // depend on the caller keeping the call alive.
  call.reset();
  // Without this wait the probe below could run before the job has begun, and would then prove
  // nothing.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::promise<void> ran;
  app.runtime().spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The answer is compact JSON, so the string keeps its quotes.
  EXPECT_EQ(answered.get(), R"("done")");
}

TEST(KivPickAddVersion, TheRangeOfTheNewestUsableVersion) {
  namespace json = orvane::platform::json;
  ::kiv::testing::IndexBuilder b;
  b.repository("https://a.test/index.json").repository("https://b.test/index.json");
  b.version("https://a.test/index.json", "com.mixed", "1.2.0")
      .version("https://a.test/index.json", "com.mixed", "1.3.0-beta")
      .version("https://b.test/index.json", "com.mixed", "0.9.0")
      .version("https://a.test/index.json", "com.zero", "0.4.1")
      .version("https://a.test/index.json", "com.zero", "0.5.0-rc.1")
      .version("https://a.test/index.json", "com.rc", "2.0.0-rc.1")
      .version("https://a.test/index.json", "com.gone", "1.0.0", json::Value::object(), true);
  // A stable version from 1.0.0 up gives a caret range, while a 0.x version or a prerelease is
  // asked for exactly. For com.mixed that is ^1.2.0, or 1.3.0-beta once prereleases are allowed. A
  // prerelease is also picked without the flag when there is nothing else, as for com.rc. A
  // trailing slash on the repository URL still matches, and no usable version gives no range.
  struct Case {
    const char* name;
    bool prerelease;
    std::optional<std::string> repository;
    std::optional<std::string> range;
  } cases[] = {
      {"com.mixed", false, {}, "^1.2.0"},
      {"com.mixed", true, {}, "1.3.0-beta"},
      {"com.mixed", false, "https://b.test/index.json/", "0.9.0"},
      {"com.zero", false, {}, "0.4.1"},
      {"com.rc", false, {}, "2.0.0-rc.1"},
      {"com.gone", false, {}, std::nullopt},
      {"com.zero", false, "https://b.test/index.json", std::nullopt},
      {"com.none", true, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::pick_add_version(b.index(), c.name, c.prerelease, c.repository), c.range)
        << c.name << " " << c.prerelease << " " << c.repository.value_or("");
  }
}

TEST(KivChangeOp, DecodingAndItsTexts) {
  namespace json = orvane::platform::json;
  // The first three rows decode although they hold a null range, an unknown member, or a name of
  // the wrong type on a repair, which does not read it.
  struct Case {
    const char* op;
    const char* error;  // null: decodes
  } cases[] = {
      {R"({"kind": "add", "name": "com.a", "range": null, "extra": 1})", nullptr},
      {R"({"kind": "upgrade"})", nullptr},
      {R"({"kind": "repair", "name": 5})", nullptr},
      {R"({"name": "com.a"})", "missing field `kind`"},
      {R"({"kind": "move"})",
       "unknown variant `move`, expected one of `add`, `remove`, `upgrade`, `resolve`, `repair`"},
      {R"({"kind": "remove"})", "missing field `name`"},
      {R"({"kind": "add", "name": "com.a", "prerelease": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto op = kv::read_change_op(json::parse(c.op).value());
    if (c.error == nullptr) {
      EXPECT_TRUE(op) << c.op << ": " << op.error().message;
    } else {
      // This one must stop the test, since the next check reads an error that a decoded operation
      // does not have.
      ASSERT_FALSE(op) << c.op;
      EXPECT_EQ(op.error().message, c.error) << c.op;
    }
  }
}

}  // namespace
