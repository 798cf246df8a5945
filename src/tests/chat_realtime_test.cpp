// The realtime stream against the fake Pellix socket, a separate program speaking
// graphql-transport-ws on Python's websockets, plain and with TLS from a test CA.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "auth/account.hpp"
#include "auth/sign_in.hpp"
#include "chat/chat_hub.hpp"
#include "chat/realtime.hpp"
#include "chat/websocket_opening.hpp"
#include "fakes/fake_pellix_realtime.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"
#include "tests/fake_app.hpp"

namespace orvane::chat {
namespace {

namespace json = platform::json;
using Kind = RealtimeOutcome::Kind;
using namespace std::chrono_literals;

// Runs the realtime chat stream, its supervisor and the websocket opening against live loopback
// servers. A test scripts the fake server, starts the stream on another thread, and then watches
// three things: the status in the hub, the events that reach the app, and the frames the server
// recorded. Notifying the hub's reconnect signal ends a running stream with a restart outcome,
// while closing it ends the supervisor for good, so tests do one or the other before joining.
// Waiting is done by polling with a generous limit, and the timing values must be set before the
// stream that uses them starts.
std::string type_of(const std::string& frame) {
  auto v = json::parse(frame);
  const json::Value* t = v && v->is_object() ? v->find("type") : nullptr;
  return t != nullptr && t->is_string() ? t->as_string() : "";
}

// Gives "" for text that is not JSON, for a frame without an id and for an id that is not text, so
// connection_init shows up in a sequence by its type alone.
std::string id_of(const std::string& frame) {
  auto v = json::parse(frame);
  const json::Value* t = v && v->is_object() ? v->find("id") : nullptr;
  return t != nullptr && t->is_string() ? t->as_string() : "";
}

// "type id" of each frame, skipping keep-alive pings and pongs.
std::vector<std::string> sequence(const testing::RealtimeConnection& c) {
  std::vector<std::string> out;
  for (const auto& f : c.frames) {
    const std::string t = type_of(f);
    // Keep-alives arrive whenever their timer fires; counting them would make the positions and
    // totals the tests rely on depend on the machine's speed.
    if (t == "ping" || t == "pong") continue;
    out.push_back(id_of(f).empty() ? t : t + " " + id_of(f));
  }
  return out;
}

// `id` names the subscription the frame belongs to and `event_id` the event inside it, so a test
// can tell which subscription an event came through.
std::string next_frame(std::string_view id, std::string_view event_id) {
  // fmt reads doubled braces as single ones, so the eight at the end close four objects: events,
  // data, payload and the frame.
  return fmt::format(
      R"({{"id":"{}","type":"next","payload":{{"data":{{"events":{{"__typename":"ChatUnreadEvent",)"
      R"("id":"{}","kind":"chat.unread","occurred_at":"2026-01-01T00:00:00Z","conversation_id":"c"}}}}}}}})",
      id, event_id);
}

using orvane::testing::reset_peak;
using orvane::testing::status_kib;

// In KiB, the unit status_kib is compared in: 64 * 1024 is 64 MiB. It limits how far the peak may
// rise above the resident size measured just before the load.
constexpr std::size_t kMemoryBoundKib = 64 * 1024;

// Joins one fake server, one app and one hub, with streams started on threads of their own. The
// stream threads use these members directly, so the members have to outlive them.
class ChatRealtime : public ::testing::Test {
 protected:
  // The hub is registered with the app before a stream starts, because the app is handed to the
  // stream along with it.
  void SetUp() override { app.managed().manage(hub); }

  // Closing the hub's wake-up ends any connection a failed test left running.
  void TearDown() override { hub->reconnect.close(); }

  // An empty `base` stands for the fake server. The returned future shares its result with the
  // copy in `running`, so a test may drop its own without waiting for the stream.
  std::shared_future<RealtimeOutcome> start(std::string base = {}) {
    if (base.empty()) base = fake.base_url();
    // `base` is copied into the thread, but `timing` is read through `this` when the thread gets
    // to run, so a test must not change it between start and the end of the stream.
    running.push_back(std::async(std::launch::async, [this, base] {
                        return run_realtime_stream(base, "tok-1", *hub, app, timing);
                      }).share());
    return running.back();
  }
  // Blocks until the stream ends by itself, so it suits scripts in which the server ends the
  // connection or a time limit does.
  RealtimeOutcome once(std::string_view script) {
    fake.script(script);
    return start().get();
  }
  // Looks at the hub's last status and not at a particular connection. A test that starts several
  // streams sets the status back to connecting in between, or the old status could satisfy this at
  // once.
  bool connected() {
    return testing::eventually(
        [&] { return hub->status_copy() == ChatConnectionStatus::connected(); }, 20s);
  }
  // Waits until the newest connection has received `count` frames other than pings and pongs.
  testing::RealtimeConnection wait_frames(std::size_t count) {
    // On a timeout the newest connection is returned as it stands, possibly with too few frames,
    // so callers check the size or the sequence before they trust an index.
    testing::RealtimeConnection last;
    testing::eventually(
        [&] {
          auto all = fake.connections();
          if (all.empty()) return false;
          last = all.back();
          return sequence(last).size() >= count;
        },
        20s);
    return last;
  }

  testing::FakePellixRealtime fake{ORVANE_FAKE_PELLIX_REALTIME};
  testing::FakeApp app;
  std::shared_ptr<ChatHub> hub = std::make_shared<ChatHub>();
  RealtimeTiming timing;
  // Declared last so that it is destroyed first: the last handle to a std::async result waits for
  // its thread, and that thread still uses the timing, the hub, the app and the fake server above.
  // TearDown has closed the wake-up by then, which lets the wait end.
  std::vector<std::shared_future<RealtimeOutcome>> running;
};

TEST_F(ChatRealtime, OpensSubscribesAndFollowsTheWatchedConversation) {
  // The frames are text inside the script's JSON, so each is wrapped as a JSON string first;
  // pasted raw, their quotes would break the script.
  fake.script(fmt::format(R"({{"on_subscribe":{{"thread-2":[{},{}]}}}})",
                          json::to_compact(json::Value(next_frame("thread-1", "stale"))),
                          json::to_compact(json::Value(next_frame("thread-2", "fresh")))));
  // Watching a conversation before the start makes the stream subscribe to it right after "own",
  // which gives the three frames awaited below.
  hub->watched.set("A");
  auto outcome = start();
  ASSERT_TRUE(connected());
  auto c = wait_frames(3);
  EXPECT_EQ(c.protocol, "graphql-transport-ws");
  EXPECT_EQ(c.user_agent, "orvane-launcher/0.6.37");
  EXPECT_EQ(c.authorization, "") << "the bearer goes only in connection_init";
  ASSERT_GE(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[0],
            R"({"type":"connection_init","payload":{"authorization":"Bearer tok-1"}})");
  EXPECT_EQ(c.frames[1], build_realtime_subscribe("own", std::nullopt));
  EXPECT_EQ(c.frames[2], build_realtime_subscribe("thread-1", "A"));

  // Switching adds two frames, the complete for thread-1 and the subscribe for thread-2, hence
  // five. The new number lets late events for the old conversation be recognised.
  hub->watched.set("B");
  c = wait_frames(5);
  // The fake answers thread-2's subscribe with a stale next for thread-1 and one for thread-2.
  ASSERT_TRUE(app.wait_for("chat-event", 1));
  // Watching nothing completes thread-2 without a new subscription, so one more frame makes six.
  hub->watched.set(std::nullopt);
  c = wait_frames(6);
  EXPECT_EQ(sequence(c), (std::vector<std::string>{"connection_init", "subscribe own",
                                                   "subscribe thread-1", "complete thread-1",
                                                   "subscribe thread-2", "complete thread-2"}));
  EXPECT_EQ(c.frames[4], build_realtime_subscribe("thread-2", "B"));

  // Text that is not JSON and a type that is not text change nothing; "own" is forwarded.
  fake.send("not json");
  // Both odd frames go out before a good one on the same connection; when the good one arrives,
  // the stream has got past them.
  fake.send(R"({"type":5,"id":"own"})");
  fake.send(next_frame("own", "mine"));
  ASSERT_TRUE(app.wait_for("chat-event", 2))
      << ::testing::PrintToString(app.payloads("chat-event"))
      << ::testing::PrintToString(fake.connections().back().frames);
  const auto events = app.payloads("chat-event");
  // Three events were sent under known ids and two arrive: "fresh" through thread-2 and "mine"
  // through "own". "stale" came under thread-1 after that was completed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("id":"fresh")"), std::string::npos)
      << "the stale thread's event is dropped";
  EXPECT_NE(events[1].find(R"("id":"mine")"), std::string::npos);
  EXPECT_EQ(events[1].find("payload"), std::string::npos) << "the event itself, unchanged";

  // A wake-up during a live stream is answered by ending it with `restart`, which is neither a
  // loss nor a refusal.
  hub->reconnect.notify();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get().kind, Kind::restart);
}

TEST_F(ChatRealtime, ConnectionsThatEndBeforeTheStream) {
  // Shortened for the "silent" row, which ends by this limit alone.
  timing.ack_limit = 500ms;
  struct Case {
    std::string script;
    Kind kind;
    // A prefix of the detail, since the end of a connection error comes from the system or a
    // library. It is compared for lost connections only.
    std::string detail;
  };
  const Case cases[] = {
      {R"({"handshake_status":401})", Kind::unauthenticated, ""},
      {R"({"handshake_status":403})", Kind::unauthenticated, ""},
      {R"({"handshake_status":500})", Kind::lost, "could not connect: "},
      {R"({"on_init":"drop"})", Kind::lost, "closed before ack"},
      {R"({"on_init":"close:4401"})", Kind::unauthenticated, ""},
      {R"({"on_init":"close:4000"})", Kind::lost, "closed before ack: 4000 refused"},
      {R"({"on_init":"frame:{\"type\":\"hello\"}"})", Kind::lost,
       R"(unexpected frame before ack: {"type":"hello"})"},
      {R"({"on_init":"silent"})", Kind::lost,
       "timed out waiting for the server to accept the session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RealtimeOutcome o = once(c.script);
    EXPECT_EQ(o.kind, c.kind) << o.detail;
    if (c.kind == Kind::lost) {
      EXPECT_TRUE(o.detail.starts_with(c.detail)) << o.detail;
    }
    // None of these reached an accepted session, so none may count as a connection that worked.
    EXPECT_FALSE(o.healthy);
  }
  // What the server sent is cut before it goes into the status.
  const RealtimeOutcome long_frame =
      once(R"({"on_init":"frame:{\"type\":\")" + std::string(4000, 'x') + R"(\"}"})");
  EXPECT_TRUE(long_frame.detail.starts_with("unexpected frame before ack: {")) << long_frame.detail;
  // The ellipsis takes three bytes in UTF-8, so 515 leaves 512 for the prefix and the part of the
  // frame that is kept, out of more than 4000 bytes sent.
  EXPECT_LE(long_frame.detail.size(), 515u);
  EXPECT_TRUE(long_frame.detail.ends_with("\u2026"));
  // The address is refused while the socket URL is being made, so nothing has to listen on that
  // port.
  EXPECT_EQ(start("ftp://127.0.0.1:1").get().detail, "no socket url for ftp://127.0.0.1:1");
  {
    // A port that takes the connection but never answers the opening request.
    const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // The kernel completes connections from the backlog without an accept, so the client connects
    // and then waits for an answer to its opening request. That shows the connect limit covers the
    // opening too.
    ASSERT_EQ(::listen(mute, 4), 0);
    ::getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len);
    timing.connect_limit = 300ms;
    EXPECT_EQ(start("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).get().detail,
              "timed out connecting");
    ::close(mute);
  }
  // Nothing is expected to listen on port 1, so the connection is refused at once and the detail
  // differs from the timeout above.
  EXPECT_TRUE(start("http://127.0.0.1:1").get().detail.starts_with("could not connect: "));
}

TEST_F(ChatRealtime, ALiveStreamEndsAsTheServerSays) {
  struct Case {
    // What the server does once the stream is connected. It acts on the connection of the current
    // row, so the stream is started and awaited first.
    std::function<void(const testing::FakePellixRealtime&)> act;
    Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {[](auto& f) { f.close(4401, "gone"); }, Kind::unauthenticated, ""},
      {[](auto& f) { f.close(4000, "bye"); }, Kind::lost, "closed: 4000 bye"},
      {[](auto& f) { f.drop(); }, Kind::lost, "closed"},
      {[](auto& f) { f.send(R"({"id":"own","type":"complete"})"); }, Kind::lost,
       "the event stream ended"},
      {[](auto& f) { f.send(R"({"id":"own","type":"error","payload":[{"message":"no"}]})"); },
       Kind::lost, R"(the event stream was refused: [{"message":"no"}])"},
      {[](auto& f) {
         // The same frame type as the row before, but the error code inside decides:
         // UNAUTHENTICATED makes it a refusal of the session and not a lost stream.
         f.send(
             R"({"id":"own","type":"error","payload":[{"extensions":{"code":"UNAUTHENTICATED"}}]})");
       },
       Kind::unauthenticated, ""},
      {[](auto& f) {
         // The code is honoured as well when it comes in the errors of a `next` frame, which
         // otherwise carries events.
         f.send(
             R"({"id":"own","type":"next","payload":{"errors":[{"extensions":{"code":"UNAUTHENTICATED"}}]}})");
       },
       Kind::unauthenticated, ""},
  };
  for (const Case& c : cases) {
    // The previous row left the status at connected; without this, connected() could return before
    // the new connection exists and the action would hit nothing.
    set_chat_connection_status(app, *hub, ChatConnectionStatus::connecting());
    auto outcome = start();
    ASSERT_TRUE(connected());
    c.act(fake);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    const RealtimeOutcome o = outcome.get();
    EXPECT_EQ(o.kind, c.kind) << o.detail;
    EXPECT_EQ(o.detail, c.detail);
  }
}

TEST_F(ChatRealtime, AConnectionThatLastedIsHealthyWhenItBreaks) {
  for (const bool lasted : {false, true}) {
    // With one hour the connection cannot have lasted long enough, whatever the machine's speed;
    // with 200 ms the sleep of 400 ms below passes the mark with room to spare.
    timing.healthy_after = lasted ? std::chrono::nanoseconds(200ms) : std::chrono::nanoseconds(1h);
    auto outcome = start();
    ASSERT_TRUE(connected());
    if (lasted) std::this_thread::sleep_for(400ms);
    fake.drop();
    const RealtimeOutcome o = outcome.get();
    EXPECT_EQ(o.detail, "closed");
    // Both runs break in the same way and give the same detail, so the time the connection lasted
    // is the one thing that sets them apart.
    EXPECT_EQ(o.healthy, lasted);
    set_chat_connection_status(app, *hub, ChatConnectionStatus::connecting());
  }
}

TEST_F(ChatRealtime, PingsAreAnsweredAndASilentServerIsDead) {
  // The server pings before it acknowledges, so the first pong has to be sent while the stream
  // still waits for the ack.
  fake.script(R"({"on_init":"ping_ack"})");
  auto outcome = start();
  ASSERT_TRUE(connected());
  fake.send(R"({"type":"ping","payload":{"k":[1,2]}})");
  // Looks for an exact frame anywhere in the newest connection, because sequence leaves pongs out
  // and their position depends on timing.
  auto has = [&](const std::string& frame) {
    return testing::eventually(
        [&] {
          auto c = fake.connections().back().frames;
          return std::find(c.begin(), c.end(), frame) != c.end();
        },
        20s);
  };
  EXPECT_TRUE(has(R"({"type":"pong"})")) << "during the ack wait: no payload";
  EXPECT_TRUE(has(R"({"type":"pong","payload":{"k":[1,2]}})"));
  hub->reconnect.notify();
  EXPECT_EQ(outcome.get().kind, Kind::restart);

  // Pings go out every period; a server that sends nothing at all is given up on.
  timing.ping_every = 100ms;
  timing.silence_limit = 700ms;
  testing::LogCapture logs;
  const RealtimeOutcome dead = once(R"({"after_ack":"silent"})");
  EXPECT_EQ(dead.detail, "no traffic; the connection is dead");
  // Being connected for a while without traffic does not count as healthy here: the stream lived
  // for less than the default mark.
  EXPECT_FALSE(dead.healthy);
  const auto frames = fake.connections().back().frames;
  EXPECT_GE(std::count(frames.begin(), frames.end(), R"({"type":"ping"})"), 3);
}

TEST_F(ChatRealtime, AnErrorOnTheThreadDropsItsSubscription) {
  hub->watched.set("A");
  auto outcome = start();
  ASSERT_TRUE(connected());
  wait_frames(3);
  testing::LogCapture logs;
  fake.send(R"({"id":"thread-1","type":"error","payload":[{"message":"not a member"}]})");
  // The log line is the sign that the refusal has been handled. Switching to "B" earlier could
  // still find thread-1 active, and the stream would then send a complete for it.
  ASSERT_TRUE(
      testing::eventually([&] { return !logs.find("chat thread watch refused").empty(); }, 20s));
  hub->watched.set("B");
  // The fourth frame decides: a needless complete for thread-1 would take this place and be the
  // last of the four.
  auto c = wait_frames(4);
  EXPECT_EQ(sequence(c).back(), "subscribe thread-2") << "no complete for a refused subscription";
  hub->reconnect.notify();
  EXPECT_EQ(outcome.get().kind, Kind::restart);
}

// A server that sends small events as fast as they are read, to a page that takes none for a
// while and then catches up a batch at a time: the socket is not read while a few hundred wait,
// every event arrives in the end, and the memory held stays within a fixed amount.
TEST_F(ChatRealtime, EventsWaitForThePageAndTheSocketWaitsWithThem) {
  // Far more events than may wait for the page, so a stream that kept reading without a pause
  // could not stay under the bounds checked below.
  constexpr std::size_t kEvents = 200'000;
  // The events that may wait for the page: the stream's bound and those of its last read.
  constexpr std::size_t kMostWaiting = 1024;
  // Set before the stream starts, so that the page holds back from the first event on.
  app.hold_events = true;
  testing::LogCapture logs;
  auto outcome = start();
  ASSERT_TRUE(connected());
  // Starts the peak afresh once the connection is up, so memory used by earlier tests or by
  // connecting is not charged to the flood.
  ASSERT_TRUE(reset_peak());
  const std::size_t before = status_kib("VmRSS:");
  fake.flood_text(next_frame("own", "e"), kEvents);
  const std::string paused = "chat socket paused until the page catches up";
  // The second condition ends the wait if all events arrive without a pause; the check after it
  // then fails quickly and prints the count.
  ASSERT_TRUE(testing::eventually(
      [&] { return !logs.find(paused).empty() || app.events_seen() >= kEvents; }, 60s));
  EXPECT_FALSE(logs.find(paused).empty()) << app.events_seen();
  EXPECT_LE(app.events_held(), kMostWaiting);

  std::size_t taken = 0;
  std::size_t most = 0;
  // Each turn waits for at least one event and takes what is held, which lets the stream resume
  // reading. The largest backlog is noted before taking, as that is when it is highest.
  while (taken < kEvents) {
    ASSERT_TRUE(app.wait_for_held(1, 60s)) << taken << " of " << kEvents;
    most = std::max(most, app.events_held());
    taken += app.take_events();
  }
  // The exact total shows that pausing neither dropped nor repeated an event.
  EXPECT_EQ(taken, kEvents);
  EXPECT_LE(most, kMostWaiting);
  EXPECT_LE(status_kib("VmHWM:") - before, kMemoryBoundKib);
  hub->reconnect.notify();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get().kind, Kind::restart);
}

// One message of 4 MB of small values, within the message cap, where a tree of it would take some
// 450 MiB: it is left out like a message that is no JSON, within a few MiB, and the stream goes
// on with the next.
TEST_F(ChatRealtime, AMessageOfManySmallValuesIsLeftOutWithinBoundedMemory) {
  auto outcome = start();
  ASSERT_TRUE(connected());
  std::string padded = next_frame("own", "padded");
  {
    // An extra key with close to two million zeros: each ",0" adds two bytes until the text
    // reaches 4,000,000. It is inserted before the frame's last brace, so the result is still
    // valid JSON and only its size in memory is a problem.
    std::string pad = R"(,"pad":[0)";
    while (pad.size() < 4'000'000) pad += ",0";
    padded.insert(padded.size() - 1, pad + "]");
  }
  ASSERT_TRUE(reset_peak());
  const std::size_t before = status_kib("VmRSS:");
  fake.send(padded);
  // Sent on the same connection right behind the large message, so its arrival shows that the
  // stream went on.
  fake.send(next_frame("own", "after"));
  ASSERT_TRUE(app.wait_for("chat-event", 1));
  const auto events = app.payloads("chat-event");
  ASSERT_FALSE(events.empty());
  // Events keep their order, so "padded" would come first had it been let through.
  EXPECT_NE(events[0].find(R"("id":"after")"), std::string::npos) << events[0].substr(0, 200);
  EXPECT_LE(status_kib("VmHWM:") - before, kMemoryBoundKib);
  hub->reconnect.notify();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get().kind, Kind::restart);
}

// A server that pings and never reads: a large ping is answered without its payload, and a
// connection whose answers pile up unsent is given up; either way the memory held stays within
// a fixed amount.
TEST_F(ChatRealtime, AServerThatDoesNotReadIsNotAnsweredWithoutBound) {
  struct Case {
    const char* kind;
    std::size_t payload;
    std::size_t count;
    // Whether the stream ends the connection. Such a row has no pongs to count afterwards, as the
    // stream is over by then.
    bool given_up;
  };
  // 100 pings of 1 MiB make 100 MiB, which would break the 64 MiB bound if the answers kept the
  // payload. A websocket control frame may carry at most 125 bytes, so the second row uses many of
  // them: 200,000 * 125 is 25 MB of payload to be answered.
  const Case cases[] = {
      {"graphql", 1024 * 1024, 100, false},
      {"websocket", 125, 200'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    set_chat_connection_status(app, *hub, ChatConnectionStatus::connecting());
    auto outcome = start();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(reset_peak());
    const std::size_t before = status_kib("VmRSS:");
    // The server sends without reading, so the answers first fill the socket buffers and then pile
    // up in the launcher.
    fake.ping_flood(c.kind, c.payload, c.count);
    if (c.given_up) {
      ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
      const RealtimeOutcome o = outcome.get();
      EXPECT_EQ(o.kind, Kind::lost);
      EXPECT_EQ(o.detail, "closed: the server does not take what is sent");
    } else {
      ASSERT_TRUE(testing::eventually([&] { return !fake.flooding(); }, 60s));
    }
    // Measured before the server reads again, while the unsent answers are still held.
    EXPECT_LE(status_kib("VmHWM:") - before, kMemoryBoundKib);
    if (c.given_up) continue;
    // Once the server reads, the queued answers drain. There must be one for each ping, and each
    // the bare pong without the payload.
    fake.read();
    const auto pongs = [&] {
      const auto frames = fake.connections().back().frames;
      return static_cast<std::size_t>(
          std::count(frames.begin(), frames.end(), R"({"type":"pong"})"));
    };
    EXPECT_TRUE(testing::eventually([&] { return pongs() == c.count; }, 60s)) << pongs();
    hub->reconnect.notify();
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get().kind, Kind::restart);
  }
}

// A server that sends one text message as frames of 1 MiB without end, 40 MiB if it were let:
// the message is cut off past 16 MiB, the connection closed with 1009, and the supervisor
// connects again as after any drop.
TEST_F(ChatRealtime, AMessagePastTheCapClosesTheConnection) {
  // The supervisor is given no address by the test; it finds the fake server through this
  // variable, which therefore has to be set before the thread starts.
  testing::ScopedEnv env("PELLIX__CHAT__API_URL", fake.base_url().c_str());
  auto state = testing::manage_state(app);
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "tok-1", std::nullopt, "me", {}, true};
  // A wait of 1 ms between attempts lets the second connection follow at once, so the test does
  // not depend on the normal delays.
  timing.backoff = [](std::uint32_t&) -> std::chrono::nanoseconds { return 1ms; };
  std::thread supervisor([&] { run_chat_supervisor(app, timing); });
  ASSERT_TRUE(connected());
  // 40 frames of 1 MiB form one message, so the 16 MiB limit is passed with more than half still
  // to come. No single frame is over the limit; the sum has to be watched.
  fake.flood(1024 * 1024, 40);
  EXPECT_TRUE(testing::eventually(
      [&] {
        auto all = fake.connections();
        // The code stays 0 until the connection is closed. front() is the first connection, which
        // the flood was sent on, even after a second one has been added.
        return !all.empty() && all.front().close_code != 0;
      },
      20s));
  EXPECT_EQ(fake.connections().front().close_code, 1009);
  EXPECT_TRUE(testing::eventually(
      [&] {
        return fake.connections().size() == 2 &&
               hub->status_copy() == ChatConnectionStatus::connected();
      },
      20s));
  // With so short a wait the disconnected status is soon replaced, so it is looked up among the
  // statuses sent to the page and not in the hub.
  const auto statuses = app.payloads("chat-connection");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      R"({"status":"disconnected","detail":"closed: the server sent a message )"
                      R"(over 16 MiB"})"),
            statuses.end())
      << ::testing::PrintToString(statuses);
  // Closing the wake-up makes the supervisor return; joining without it would wait on a live
  // stream.
  hub->reconnect.close();
  supervisor.join();
}

// The supervisor with the account: sign-in starts the stream, a refusal waits for a wake-up,
// sign-out settles in disabled.
TEST(ChatSupervisor, FollowsTheSessionAndTheWakeUps) {
  testing::FakePellixRealtime fake(ORVANE_FAKE_PELLIX_REALTIME);
  testing::ScopedEnv env("PELLIX__CHAT__API_URL", fake.base_url().c_str());
  testing::FakeApp app;
  auto state = testing::manage_state(app);
  auto hub = std::make_shared<ChatHub>();
  app.managed().manage(hub);
  // Any status but disabled, so that seeing disabled shows the supervisor waiting.
  set_chat_connection_status(app, *hub, ChatConnectionStatus::connecting());
  std::thread supervisor([&] { run_chat_supervisor(app); });
  auto status_is = [&](const ChatConnectionStatus& s) {
    return testing::eventually([&] { return hub->status_copy() == s; }, 20s);
  };
  // There is no session yet, so the supervisor has nothing to connect with and settles in
  // disabled.
  EXPECT_TRUE(status_is(ChatConnectionStatus::disabled()));

  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "tok-1", std::nullopt, "me", {}, true};
  // The session is stored first and announced second, so a supervisor woken by the announcement
  // finds the token.
  auth::emit_login_finished(*state, auth::session_view(*state->session.lock()), std::nullopt,
                            std::nullopt);
  EXPECT_TRUE(status_is(ChatConnectionStatus::connected()));
  // Index 2 is the third status sent: connecting from this test, disabled from the supervisor
  // without a session, then connecting again after the sign-in.
  EXPECT_EQ(app.payloads("chat-connection")[2], R"({"status":"connecting"})");

  fake.close(4401, "expired");
  EXPECT_TRUE(status_is(ChatConnectionStatus::unauthenticated()));
  // A retry would have to happen within this pause to be seen; the count of one connection
  // afterwards shows that a refused session is not tried again by itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.connections().size(), 1u) << "no retry on its own";
  hub->reconnect.notify();
  EXPECT_TRUE(status_is(ChatConnectionStatus::connected()));
  EXPECT_EQ(fake.connections().size(), 2u);

  *state->session.lock() = auth::Session{};
  // The session is emptied before the change is announced, for the same reason as at sign-in: the
  // supervisor reads it when it wakes.
  auth::emit_session_changed(*state, auth::Session{}, "signed-out");
  EXPECT_TRUE(status_is(ChatConnectionStatus::disabled()));
  EXPECT_TRUE(testing::eventually([&] { return !fake.connections().back().open; }, 20s))
      << "the socket is closed";
  // Signing out also puts back the plain window title and removes the unread badge, so no count
  // from the old account stays visible.
  EXPECT_EQ(app.titles().back(), "Orvane Launcher");
  EXPECT_EQ(app.badges().back(), std::nullopt);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.connections().size(), 2u);

  hub->reconnect.close();
  supervisor.join();
}

TEST(ChatSupervisor, FailedAttemptsBackOffAndAWakeUpResetsThem) {
  testing::ScopedEnv env("PELLIX__CHAT__API_URL", "http://127.0.0.1:1");
  testing::FakeApp app;
  auto state = testing::manage_state(app);
  *state->session.lock() =
      auth::Session{auth::kSessionSchema, "tok-1", std::nullopt, "me", {}, true};
  auto hub = std::make_shared<ChatHub>();
  app.managed().manage(hub);
  std::mutex mutex;
  std::vector<std::uint32_t> attempts;
  RealtimeTiming timing;
  // Runs on the supervisor's thread, hence the lock. The number is recorded before
  // realtime_backoff gets it by reference and may advance it, so the list holds the value each
  // wait started from.
  timing.backoff = [&](std::uint32_t& attempt) -> std::chrono::nanoseconds {
    std::lock_guard lock(mutex);
    attempts.push_back(attempt);
    const auto delay = realtime_backoff(attempt);
    // The first four waits are short; the fifth waits for the wake-up.
    return attempts.size() < 5 ? delay / 1000 : std::chrono::nanoseconds(1h);
  };
  std::thread supervisor([&] { run_chat_supervisor(app, timing); });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return attempts.size();
  };
  // Five calls mean that the supervisor has entered the long wait, or is about to; the wake-up
  // below is what ends it, since an hour would outlast the test.
  ASSERT_TRUE(testing::eventually([&] { return count() == 5; }, 30s));
  hub->reconnect.notify();
  ASSERT_TRUE(testing::eventually([&] { return count() == 6; }, 30s));
  {
    std::lock_guard lock(mutex);
    // The count climbs by one with each failure, 0 to 4, and the wake-up sets it back, so the
    // sixth failure starts from 0 again.
    EXPECT_EQ(attempts, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 0}));
  }
  // The stored status still tells why the last attempt failed, which is what the page can show
  // during a wait.
  const auto status = hub->status_copy();
  ASSERT_TRUE(std::holds_alternative<ChatConnectionStatus::Disconnected>(status.value));
  EXPECT_TRUE(std::get<ChatConnectionStatus::Disconnected>(status.value)
                  .detail.starts_with("could not connect: "));
  hub->reconnect.close();
  supervisor.join();
}

// A test CA and a server certificate for `name`, made with openssl.
void make_certificates(const testing::TempDir& dir, const std::string& name) {
  const std::string d = dir.path().string();
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  // The order matters: the CA and the server's request come first, then the extension file, and
  // the signing step reads all of them. The name goes into subjectAltName as well as the subject,
  // because that is where a client looks for the host name.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
            d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Orvane Test CA"},
           {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
            d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=" + name},
           {"/bin/sh", "-c", "printf 'subjectAltName=DNS:" + name + "' > " + d + "/ext.cnf"},
           {"/usr/bin/openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem",
            "-CAkey", d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2",
            "-extfile", d + "/ext.cnf"}}) {
    const auto r = testing::run_process(argv, env);
    // ASSERT_EQ returns from this helper only and needs a void function; the openssl output is
    // printed to show which step went wrong.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
}

// A loopback server for one opening request: it reads the request's head, answers with what
// `answer` makes of the request's Sec-WebSocket-Key (nothing: no answer), and keeps the
// connection until the client lets it go.
class OpeningServer {
 public:
  explicit OpeningServer(std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in `addr` is 0, so the kernel picks a free one and getsockname tells which. Fixed
    // ports could collide between tests running side by side.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0) {
      // A constructor cannot use the fatal assertions of the test library, since they return a
      // value-less result from the function; throwing fails the test instead.
      throw std::runtime_error("no loopback listener");
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the listener and the answer are in place, because serve uses both at
    // once.
    thread_ = std::thread([this] { serve(); });
  }
  ~OpeningServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Shutting the listener down wakes an accept that is still waiting. A connection already taken
    // ends when the client closes it, so the client's stream must be gone before the server is
    // destroyed.
    thread_.join();
  }
  // The thread holds `this`, so a copy or a move would leave it working on the wrong object.
  OpeningServer(const OpeningServer&) = delete;
  OpeningServer& operator=(const OpeningServer&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/graphql"; }
  bool got_request() const { return got_request_; }

  // The Sec-WebSocket-Accept for a key.
  static std::string accept_for(const std::string& key) {
    // The fixed text is the one the websocket standard appends to the key; the accept value is the
    // base64 form of the SHA-1 over both.
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    // SHA-1 gives 20 bytes, which become 28 characters in base64.
    guint8 digest[20];
    gsize size = sizeof digest;
    g_checksum_get_digest(sha1, digest, &size);
    g_checksum_free(sha1);
    gchar* encoded = g_base64_encode(digest, size);
    std::string out(encoded);
    g_free(encoded);
    return out;
  }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buffer[4096];
    // The head may come in several reads, so it is collected until the blank line that ends it.
    // The size limit stops a request that has no such line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    std::string key;
    const std::string name = "Sec-WebSocket-Key: ";
    if (const auto at = head.find(name); at != std::string::npos) {
      // Takes the text between the header's name, 19 characters with the colon and blank, and the
      // end of that line. Without the header the key stays empty.
      key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    }
    // An empty answer skips the send loop, and the client is left waiting on an open connection.
    const std::string answer = answer_(key);
    for (std::size_t sent = 0; sent < answer.size();) {
      // A client that has given up closes early: no SIGPIPE for that.
      const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Set after the answer has been dealt with, so a test that cancels on this flag does so with
    // the request already received and not during connecting.
    got_request_ = true;
    // Until the client closes.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  // Written by the server's thread and read by the test's, hence atomic.
  std::atomic<bool> got_request_{false};
  std::thread thread_;
};

// Runs one opening on a main context of its own until it is done; `cancel_when` is looked at
// as the context turns, and cancels the opening once it holds.
std::expected<WebsocketOpening, OpeningError> open_for_test(
    const std::string& url, GTlsDatabase* database, std::function<bool()> cancel_when = {}) {
  GMainContext* context = g_main_context_new();
  // GIO delivers the results of asynchronous calls to the thread's default context at the time
  // they start, so this has to come before open_websocket.
  g_main_context_push_thread_default(context);
  const GRef<GCancellable> cancellable(g_cancellable_new());
  std::optional<std::expected<WebsocketOpening, OpeningError>> result;
  open_websocket(url, "orvane-launcher/0.6.37", "graphql-transport-ws", database, cancellable.get(),
                 [&](std::expected<WebsocketOpening, OpeningError> r) { result = std::move(r); });
  // A tick wakes the context now and then, so that the limit is kept when nothing else comes.
  GSource* tick = g_timeout_source_new(20);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!result && std::chrono::steady_clock::now() < limit) {
    if (cancel_when && cancel_when()) g_cancellable_cancel(cancellable.get());
    // Blocks until something is ready. The tick bounds each wait at about 20 ms, so the deadline
    // and `cancel_when` are looked at again even if the server is silent.
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  // The context is popped by the thread that pushed it, and before the last reference is given up.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // An opening that did not finish gets a message of its own, so it cannot be taken for an answer
  // the server gave.
  if (!result) return std::unexpected(OpeningError{0, "the opening never ended"});
  return std::move(*result);
}

TEST(ChatWebsocketOpening, TheServersAnswerIsChecked) {
  // `more` holds whole header lines, each with its own line end, since the blank line that ends
  // the head follows directly.
  const auto upgraded = [](const std::string& accept, std::string_view more = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n" + std::string(more) + "\r\n";
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& key)> answer;
    bool cancel;  // the server never answers: the caller gives up
    // The HTTP status when the server answered with something other than an upgrade, as 302 does;
    // 0 for an upgrade that fails a check and for a cancelled opening.
    unsigned status;
    std::string message;  // empty: opened
  };
  const Case cases[] = {
      {"opened, with what came after the answer",
       [&](const std::string& key) {
         // Four bytes follow the head in the same answer: a final text frame of length 2 holding
         // "{}". They belong to the stream, so the opening has to hand them on.
         return upgraded(OpeningServer::accept_for(key),
                         "Sec-WebSocket-Protocol: graphql-transport-ws\r\n") +
                "\x81\x02{}";
       },
       false, 0, ""},
      {"a wrong Sec-WebSocket-Accept",
       [&](const std::string&) { return upgraded("dGhlIHNhbXBsZSBub25jZQ=="); }, false, 0,
       "the server's Sec-WebSocket-Accept does not match the key sent"},
      {"a redirect",
       [](const std::string&) {
         // The redirect is reported and not followed; the status and its phrase both go into the
         // message.
         return std::string(
             "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n"
             "Content-Length: 0\r\n\r\n");
       },
       false, 302, "the server answered 302 Found instead of opening the websocket"},
      {"an extension that was not offered",
       [&](const std::string& key) {
         // The accept value is right in this row and the next, so the extra header is the sole
         // ground for refusal.
         return upgraded(OpeningServer::accept_for(key),
                         "Sec-WebSocket-Extensions: permessage-deflate\r\n");
       },
       false, 0, "the server asked for a websocket extension that was not offered"},
      {"a subprotocol that was not offered",
       [&](const std::string& key) {
         // "graphql-ws" is a different protocol from the "graphql-transport-ws" that open_for_test
         // offers, close as the names are.
         return upgraded(OpeningServer::accept_for(key), "Sec-WebSocket-Protocol: graphql-ws\r\n");
       },
       false, 0, "the server chose a subprotocol that was not offered"},
      {"no Upgrade header",
       [](const std::string& key) {
         return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                OpeningServer::accept_for(key) + "\r\n\r\n";
       },
       false, 0, "the server did not upgrade the connection to a websocket"},
      {"an answer over 64 KiB that ends in the read past the limit",
       [&](const std::string& key) {
         // This head is complete and its accept value correct, but the padding alone is 64 KiB. A
         // check made only while the end is still missing would let it pass.
         return upgraded(OpeningServer::accept_for(key),
                         "X-Padding: " + std::string(64 * 1024, 'x') + "\r\n");
       },
       false, 0, "the server's answer to the opening request is too long"},
      {"an answer that does not end",
       [](const std::string&) {
         // The head has no end here, so the opening has to give up by size; waiting for the blank
         // line would last until the limit in open_for_test.
         return "HTTP/1.1 101 Switching Protocols\r\nX-Padding: " + std::string(80 * 1024, 'x');
       },
       false, 0, "the server's answer to the opening request is too long"},
      {"no answer at all", [](const std::string&) { return std::string(); }, true, 0,
       "Operation was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before `opened`, so the client's stream is released first and the server's
    // destructor finds its thread able to finish.
    OpeningServer server(c.answer);
    auto opened =
        open_for_test(server.url(), nullptr, [&] { return c.cancel && server.got_request(); });
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->protocol, "graphql-transport-ws");
      EXPECT_EQ(opened->already_read, "\x81\x02{}");
      // Closing the connection ends the read loop in serve, which the server's destructor waits
      // for.
      if (opened->stream) g_io_stream_close(opened->stream.get(), nullptr, nullptr);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().status, c.status);
      EXPECT_EQ(opened.error().message, c.message);
    }
  }
}

TEST(ChatRealtimeTls, TheServerNameIsVerified) {
  // Both runs connect to "localhost" and trust the same kind of test CA; only the name in the
  // certificate differs, so the second can fail for that reason alone.
  for (const std::string name : {"localhost", "wrong.test"}) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    make_certificates(dir, name);
    // Makes the test CA the trusted root. It is set before the stream starts, so that the
    // certificate check finds it.
    testing::ScopedEnv roots("SSL_CERT_FILE", (dir.path() / "ca.pem").c_str());
    testing::FakePellixRealtime fake(ORVANE_FAKE_PELLIX_REALTIME,
                                     (dir.path() / "server.pem").string(),
                                     (dir.path() / "server.key").string());
    testing::FakeApp app;
    auto hub = std::make_shared<ChatHub>();
    app.managed().manage(hub);
    auto outcome = std::async(std::launch::async, [&] {
      return run_realtime_stream("https://localhost:" + std::to_string(fake.port()), "tok-1", *hub,
                                 app);
    });
    if (name == "localhost") {
      ASSERT_TRUE(testing::eventually(
          [&] { return hub->status_copy() == ChatConnectionStatus::connected(); }, 20s));
      hub->reconnect.notify();
      EXPECT_EQ(outcome.get().kind, Kind::restart);
    } else {
      // A name that does not match is reported as a lost connection and not as a refused session,
      // since the server never got to judge the token.
      const RealtimeOutcome o = outcome.get();
      EXPECT_EQ(o.kind, Kind::lost);
      EXPECT_TRUE(o.detail.starts_with("could not connect: ")) << o.detail;
      // The fake counts websocket connections, so an empty list shows that the opening request,
      // and with it the token, was not delivered.
      EXPECT_TRUE(fake.connections().empty()) << "nothing reached the websocket";
    }
  }
}

// The opening itself refuses a certificate that does not verify, before anything is sent.
TEST(ChatWebsocketOpening, AWssCertificateThatDoesNotVerifyIsRefused) {
  testing::TempDir dir;
  make_certificates(dir, "wrong.test");
  testing::FakePellixRealtime fake(ORVANE_FAKE_PELLIX_REALTIME,
                                   (dir.path() / "server.pem").string(),
                                   (dir.path() / "server.key").string());
  GError* raw = nullptr;
  // The database is passed in directly, so the CA is trusted here without the environment
  // variable; what does not verify is the name.
  const GRef<GTlsDatabase> roots(g_tls_file_database_new((dir.path() / "ca.pem").c_str(), &raw));
  const GErrorPtr error(raw);
  ASSERT_TRUE(roots) << error->message;
  // The certificate names "wrong.test", so neither the host name nor the numeric address of the
  // same server may pass.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto opened = open_for_test("wss://" + host + ":" + std::to_string(fake.port()) + "/graphql",
                                roots.get());
    ASSERT_FALSE(opened);
    // No HTTP answer was read, so there is no status. The message comes from the TLS library, and
    // only its presence is checked.
    EXPECT_EQ(opened.error().status, 0u);
    EXPECT_FALSE(opened.error().message.empty());
  }
  EXPECT_TRUE(fake.connections().empty()) << "nothing reached the websocket";
}

}  // namespace
}  // namespace orvane::chat
