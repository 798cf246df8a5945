// The events on their way to the page: last values replace the one still waiting, the page
// takes a bounded number at a time, and a flood pushes back on the thread that sends it.
#include "app/page_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/json/parse.hpp"
#include "support/eventually.hpp"

namespace {

namespace json = orvane::platform::json;
using orvane::PageEvents;
using orvane::testing::eventually;
using namespace std::chrono_literals;

// A page on an event loop that the test runs: what it was handed, and its receipts, which the
// test gives when it likes.
class Page {
 public:
  explicit Page(PageEvents::Limits limits)
      : events_(
            [this](std::function<void()> fn) { post(std::move(fn)); },
            [this](const std::string& event, const std::string& payload, PageEvents::Taken taken) {
              delivered.push_back(event + " " + payload);
              receipts.push_back(std::move(taken));
            },
            [this] { return std::this_thread::get_id() == loop_thread_; }, limits) {}

  PageEvents& events() { return events_; }

  // Runs what was posted to the loop, also what that posts, on this thread.
  void run() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard lock(mutex_);
        now.swap(posted_);
      }
      if (now.empty()) return;
      for (auto& fn : now) fn();
    }
  }
  // The page takes everything it was handed so far, then the loop runs.
  void take_all() {
    while (!receipts.empty()) {
      auto taken = std::move(receipts);
      receipts.clear();
      for (auto& t : taken) t();
      run();
    }
  }

  std::vector<std::string> delivered;
  std::vector<PageEvents::Taken> receipts;

 private:
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  std::thread::id loop_thread_ = std::this_thread::get_id();
  PageEvents events_;
};

void send(PageEvents& events, const std::string& event, const std::string& payload) {
  events.send(event, payload, orvane::last_value_key(event, json::parse(payload).value()));
}

TEST(PageEvents, AFloodOfLastValuesIsOneWithThePageAndOneWaiting) {
  Page page({});
  for (int i = 0; i < 10000; ++i) send(page.events(), "peers-changed", "null");
  EXPECT_EQ(page.events().waiting("peers-changed"), 1u);
  page.run();
  EXPECT_EQ(page.delivered.size(), 1u);
  // While the page has that one, the next wait as one, which goes once the page has taken it.
  for (int i = 0; i < 10000; ++i) send(page.events(), "peers-changed", "null");
  page.run();
  EXPECT_EQ(page.delivered.size(), 1u);
  EXPECT_EQ(page.events().waiting("peers-changed"), 1u);
  page.take_all();
  EXPECT_EQ(page.delivered, (std::vector<std::string>{"peers-changed null", "peers-changed null"}));
  EXPECT_EQ(page.events().waiting("peers-changed"), 0u);
  EXPECT_EQ(page.events().with_page(), 0u);
}

TEST(PageEvents, AnInstallsStepsKeepTheirOrderAndOnlyItsFiguresAreReplaced) {
  Page page({});
  // The page is busy with the first event while the rest come.
  send(page.events(), "update-progress", R"({"kind":"stage","stage":"Downloading"})");
  page.run();
  const std::vector<std::string> rest = {
      R"({"kind":"network","bytes_received":1})",
      R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":4,"source":"downloaded"})",
      R"({"kind":"network","bytes_received":2})",
      R"({"kind":"patch_progress","path":"b","bytes_done":1,"total_bytes":9})",
      R"({"kind":"patch_progress","path":"c","bytes_done":1,"total_bytes":9})",
      R"({"kind":"patch_progress","path":"b","bytes_done":5,"total_bytes":9})",
      R"({"kind":"file_completed","path":"a"})",
      R"({"kind":"network","bytes_received":3})",
      R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":8,"source":"downloaded"})",
      R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":12,"source":"downloaded"})",
  };
  for (const auto& e : rest) send(page.events(), "update-progress", e);
  page.take_all();
  std::vector<std::string> want;
  for (const auto& e :
       {R"({"kind":"stage","stage":"Downloading"})",
        R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":4,"source":"downloaded"})",
        R"({"kind":"patch_progress","path":"c","bytes_done":1,"total_bytes":9})",
        R"({"kind":"patch_progress","path":"b","bytes_done":5,"total_bytes":9})",
        R"({"kind":"file_completed","path":"a"})", R"({"kind":"network","bytes_received":3})",
        R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":8,"source":"downloaded"})",
        R"({"kind":"chunk","path":"a","bytes":4,"bytes_done":12,"source":"downloaded"})"})
    want.push_back(std::string("update-progress ") + e);
  EXPECT_EQ(page.delivered, want);
}

TEST(PageEvents, AFloodPushesBackOnItsSenderAndArrivesWhole) {
  Page page({4, 8, std::chrono::minutes(10)});
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) {
      send(page.events(), "chat-open", R"({"userId":")" + std::to_string(i) + R"("})");
      ++sent;
    }
  });
  // Eight wait and the sender waits with them, while the page takes nothing.
  ASSERT_TRUE(eventually([&] { return page.events().waiting("chat-open") == 8; }, 30s));
  EXPECT_LE(sent.load(), 8);
  page.run();
  EXPECT_EQ(page.delivered.size(), 4u);
  // Another kind of event goes in between, and so does anything sent on the event-loop thread.
  for (int i = 0; i < 20; ++i) page.events().send("game-exited", "{}");
  EXPECT_EQ(page.events().waiting("game-exited"), 20u);
  while (page.delivered.size() < 120) {
    page.take_all();
    page.run();
  }
  sender.join();
  ASSERT_EQ(page.delivered.size(), 120u);
  std::size_t next = 0;
  for (const auto& d : page.delivered) {
    if (!d.starts_with("chat-open")) continue;
    EXPECT_EQ(d, R"(chat-open {"userId":")" + std::to_string(next++) + R"("})");
  }
  EXPECT_EQ(next, 100u);
}

TEST(PageEvents, EventsWithReceiptsOfTheirOwnAreNotHeldBack) {
  Page page({2, 2, std::chrono::minutes(10)});
  std::atomic<int> taken{0};
  std::thread sender([&] {
    for (int i = 0; i < 10; ++i) page.events().send("chat-event", "{}", {}, [&] { ++taken; });
  });
  sender.join();
  EXPECT_EQ(page.events().waiting("chat-event"), 10u);
  page.run();
  page.take_all();
  EXPECT_EQ(taken.load(), 10);
  // A last value that another takes the place of counts as taken at once.
  page.events().send("peers-changed", "null", "", [&] { ++taken; });
  page.events().send("peers-changed", "null", "", [&] { ++taken; });
  EXPECT_EQ(taken.load(), 11);
}

TEST(PageEvents, WhichEventsCountOnlyByTheirLastValue) {
  struct Row {
    const char* event;
    const char* payload;
    std::optional<std::string> key;
  } const rows[] = {
      {"peers-changed", "null", ""},
      {"update-progress", R"({"kind":"network","bytes_received":1})", "network"},
      {"update-progress", R"({"kind":"patch_progress","path":"p","bytes_done":1})",
       "patch_progress\np"},
      {"update-progress", R"({"kind":"chunk","path":"p","bytes":1,"bytes_done":1})", {}},
      {"update-progress", R"({"kind":"file_completed","path":"p"})", {}},
      {"update-progress", R"({"kind":"stage","stage":"Finalizing"})", {}},
      {"relocate-progress", R"({"stage":"copying","app_id":"g","bytes_done":1})", "copying\ng"},
      {"relocate-progress", R"({"stage":"done","app_id":"g"})", {}},
      {"relocate-progress", R"({"stage":"error","app_id":"g"})", {}},
      {"kiv-progress", R"({"name":"pkg","done":1,"total":2})", "pkg"},
      {"accelerator-progress", R"({"done":1,"total":2})", ""},
      {"self-update-progress", R"({"kind":"progress","downloaded":1})", ""},
      {"self-update-progress", R"({"kind":"finished","downloaded":1})", {}},
      {"chat-open", R"({"userId":"u"})", {}},
      {"chat-connection", R"({"status":"connected"})", {}},
      {"peer-access-request", R"({"requestId":1})", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(orvane::last_value_key(row.event, json::parse(row.payload).value()), row.key)
        << row.event << " " << row.payload;
  }
}

}  // namespace
