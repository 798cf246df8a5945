// The transfer loop against the loopback package repository: many transfers at once on its one
// thread, one held back by its caller and resumed, one cancelled, and timers and tasks handed to
// it from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_kiv_registry.hpp"
#include "platform/http/transfer_loop.hpp"
#include "support/temp_dir.hpp"

namespace orvane::platform::http {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::uint64_t expected = 0;
  std::uint64_t bytes = 0;
  std::optional<HttpError> error;
  bool done = false;
};

TEST(TransferLoop, ManyTransfersArriveWholeBesideAHeldOneAndACancelledOne) {
  orvane::testing::TempDir root;
  testing::FakeKivRegistry fake(root.path());
  testing::KivReply quick;
  quick.generated_size = 100 * 1024;
  quick.content_type = "application/octet-stream";
  fake.always("/quick", quick);
  // Slow enough that every transfer is in flight beside the others.
  testing::KivReply slow;
  slow.generated_size = 256 * 1024;
  slow.content_type = "application/octet-stream";
  slow.piece_size = 16 * 1024;
  slow.piece_pause = 5ms;
  fake.always("/slow", slow);
  // Nothing after its head until it is cancelled.
  testing::KivReply stalled = slow;
  stalled.stall_after_head = 10min;
  fake.always("/stalled", stalled);

  TransferLoop::Options options;
  options.user_agent = "test";
  options.read_timeout = 10min;
  auto loop = std::move(*TransferLoop::create(std::move(options)));

  std::mutex mutex;
  std::condition_variable changed;
  std::map<TransferLoop::Id, Outcome> outcomes;
  bool held = false;
  bool cancelled_head = false;
  bool cancelled_done = false;
  int timers_run = 0;
  int tasks_run = 0;

  auto track = [&](std::string path, std::uint64_t expected, bool hold_once) {
    auto id = std::make_shared<TransferLoop::Id>(0);
    auto holding = std::make_shared<bool>(hold_once);
    TransferLoop::Handlers h;
    h.data = [&, id, holding](std::span<const std::uint8_t> piece) {
      const std::lock_guard lock(mutex);
      if (*holding) {
        // Held at its first piece, which comes again on resume.
        *holding = false;
        held = true;
        changed.notify_all();
        return false;
      }
      outcomes[*id].bytes += piece.size();
      return true;
    };
    h.done = [&, id](std::optional<HttpError> e) {
      const std::lock_guard lock(mutex);
      outcomes[*id].error = std::move(e);
      outcomes[*id].done = true;
      changed.notify_all();
    };
    const std::lock_guard lock(mutex);
    *id = loop->start(fake.url(path), {}, std::move(h));
    outcomes[*id].expected = expected;
    return *id;
  };

  for (int i = 0; i < 40; ++i) track("/quick", *quick.generated_size, false);
  for (int i = 0; i < 8; ++i) track("/slow", *slow.generated_size, false);
  const TransferLoop::Id held_id = track("/slow", *slow.generated_size, true);
  TransferLoop::Handlers c;
  c.head = [&](const TransferLoop::Head&) {
    const std::lock_guard lock(mutex);
    cancelled_head = true;
    changed.notify_all();
  };
  c.done = [&](std::optional<HttpError>) {
    const std::lock_guard lock(mutex);
    cancelled_done = true;
  };
  const TransferLoop::Id cancelled_id = loop->start(fake.url("/stalled"), {}, std::move(c));
  loop->after(10ms, [&] {
    const std::lock_guard lock(mutex);
    ++timers_run;
    changed.notify_all();
  });
  loop->post([&] {
    const std::lock_guard lock(mutex);
    ++tasks_run;
    changed.notify_all();
  });

  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return held && cancelled_head; }));
  lock.unlock();
  loop->cancel(cancelled_id);
  loop->resume(held_id);
  lock.lock();
  const auto all_done = [&] {
    for (const auto& [id, o] : outcomes) {
      if (!o.done) return false;
    }
    return timers_run == 1 && tasks_run == 1;
  };
  ASSERT_TRUE(changed.wait_for(lock, 120s, all_done));
  for (const auto& [id, o] : outcomes) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(o.error) << o.error->message;
    EXPECT_EQ(o.bytes, o.expected);
  }
  EXPECT_EQ(outcomes.size(), 49u);
  lock.unlock();
  // Its handlers run no more once the cancel is seen: the loop ends without running them.
  loop.reset();
  EXPECT_FALSE(cancelled_done);
}

}  // namespace
}  // namespace orvane::platform::http
