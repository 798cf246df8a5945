// Access prompts, grants and the request dispatcher end to end: the test peer program connects
// over real loopback TCP and is attached the way the accept loop attaches it, the fake store API
// mints the credentials, and the interface's side is the real command table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "auth/account.hpp"
#include "auth/sign_in.hpp"
#include "commands/command_table.hpp"
#include "ipc/attach_channel.hpp"
#include "ipc/deadline.hpp"
#include "ipc/dispatch_request.hpp"
#include "ipc/peer_access_admin.hpp"
#include "ipc/peer_access_flow.hpp"
#include "ipc/session_channel.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/access/peer_access.hpp"
#include "orvane-ipc/channel/channel_pipes.hpp"
#include "orvane-ipc/channel/channel_stream.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "platform/json/parse.hpp"
#include "platform/process/spawn.hpp"
#include "support/eventually.hpp"
#include "support/process_memory.hpp"
#include "tests/account_fixture.hpp"
#include "tests/channel_test_support.hpp"

namespace {

namespace ipc = orvane::ipc;
namespace json = orvane::platform::json;
namespace process = orvane::platform::process;
using orvane::platform::fs::UniqueFd;
using orvane::testing::Answer;
using orvane::testing::channel_client_threads;
using orvane::testing::eventually;
using orvane::testing::Listener;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using namespace std::chrono_literals;

// With `rejected` set the request also carries params saying the last credential was refused, so
// get_token(2, true) ends in "params":{"rejected":true}}. No line break is added: a test that
// writes to a socket itself must append "\n", which ends a frame.
std::string get_token(int id, bool rejected = false) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"session/getToken")" +
         (rejected ? R"(,"params":{"rejected":true}})" : "}");
}
// `params` is pasted in as it stands, so it must already be valid JSON. When it is empty the
// member is left out altogether, which is how the tests produce a request without params.
std::string request(int id, std::string_view method, std::string_view params = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         "\"" + (params.empty() ? "" : ",\"params\":" + std::string(params)) + "}";
}
// Expected answers are compared as whole lines, so the member order and the absence of spaces
// matter here. The message goes through the JSON quoting, so quotes or backslashes in it come out
// escaped as they would in the launcher's answer.
std::string error_line(int id, int code, std::string_view message) {
  std::string quoted;
  json::append_quoted(quoted, message);
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
         std::to_string(code) + R"(,"message":)" + quoted + "}}";
}
// What a caller with request id 1 receives from the first mint of a test. The fake numbers its
// children, so a second mint would give ovc_child_2 and this comparison would fail.
const std::string kCredential1 =
    R"({"jsonrpc":"2.0","id":1,"result":{"credential":"ovc_child_1","expiresAt":4070908800}})";

// The test peer program, connected over TCP (or started as a game on pipes) and attached as the
// launcher attaches it. Killed and reaped at the end.
class Program {
 public:
  // `program`, the test peer by default, is the executable it runs.
  Program(orvane::testing::FakeApp& app, orvane::AppState& state, Listener& listener,
          std::vector<std::string> script, bool pipes = false,
          std::string program = ORVANE_FAKE_GAME) {
    // The program writes what it receives to this file and lines() reads it back. Each Program has
    // a folder of its own, so the records of several programs in one test never mix.
    record_ = dir_.path() / "record";
    // The executable has to come first, since the list is the argument vector. The test's own
    // arguments follow, and the channel argument or --connect is appended last.
    script.insert(script.begin(), {std::move(program), "--record=" + record_.string()});
    if (pipes) {
      auto channel = ipc::create_channel_pipes().value();
      script.push_back(channel.argument);
      // The command copies `script`, so the channel argument must have been appended before this
      // line or the child would never learn of its pipes.
      process::Command cmd{script, {}};
      ipc::pass_child_fds(channel, cmd);
      pid = process::spawn(cmd).value();
      // The child's ends are closed here only after the spawn, because the child has to inherit
      // them. If this process kept them open, it would hold a writer on its own read pipe and
      // would not see end of stream when the child goes.
      ipc::close_child_ends(channel);
      id = ipc::attach_launched_game_channel(app, "game-1", std::move(channel));
      return;
    }
    // The listener's port is already open at this point, so the child can connect whenever it gets
    // there and accept4 below simply blocks until it does. Since programs are constructed one
    // after another, the accepted connection is that of the child just started.
    script.push_back("--connect=" + std::to_string(listener.port()));
    pid = process::spawn({script, {}}).value();
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    UniqueFd conn(
        ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC));
    // The remote address is handed over with the connection, as the attach step is given no pid:
    // it has to find the process behind the socket itself.
    auto attached = ipc::attach_accepted_peer(app, state, std::move(conn), remote);
    EXPECT_TRUE(attached.has_value());
    // After a failed attach the id is 0 and the constructor still finishes, so the destructor runs
    // and the child is reaped.
    id = attached.value_or(0);
  }
  // The destructor's body runs before the members are destroyed, so the program is dead before the
  // folder it records into is removed.
  ~Program() { kill(); }

  // The file is read anew from its start on every call. A file that does not exist yet gives no
  // lines, so this may be called before the program has written anything.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(record_, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits for at least n lines, so further lines do not make it fail. A test that needs an exact
  // number checks lines().size() as well.
  bool wait_lines(std::size_t n, std::chrono::milliseconds limit = 60s) const {
    return eventually([&] { return lines().size() >= n; }, limit);
  }
  // May be called more than once. The check on pid also matters for the system call: kill with -1
  // would signal every process the user may signal, not one.
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Once reaped, the number can be given to another process, so it is forgotten at once and the
    // destructor has nothing left to signal.
    pid = -1;
  }
  // Together with the pid this makes the key under which grants and declines are kept, so a later
  // process with a reused pid is not taken for this one. It is 0 if the start time cannot be read,
  // so ask while the process lives.
  std::uint64_t start_time() const { return ipc::read_process_start_time(pid).value_or(0); }

  // Public because the tests build grant keys from it, and because a test that reaps the process
  // itself must set it to -1 afterwards.
  pid_t pid = -1;
  std::uint64_t id = 0;

 private:
  TempDir dir_;
  std::filesystem::path record_;
};

// A client whose process record the test chooses (a verified signature, another user), over a
// socket pair the test drives, for what no real program here can be: its pid is that of a live
// test peer, so that the process is still running.
class MadeUpClient {
 public:
  MadeUpClient(orvane::testing::FakeApp& app, ipc::PeerProcess process) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The launcher's side gets pair[0] and the test keeps pair[1]. The one stream is passed twice
    // below because a socket carries both directions, where pipes would need two.
    auto stream = ipc::ChannelStream::socket(UniqueFd(pair[0]));
    other_ = UniqueFd(pair[1]);
    id = ipc::attach_channel(app, "made-up",
                             ipc::PeerPart{std::make_shared<ipc::PeerProcess>(std::move(process)),
                                           [stream] { stream->shutdown(); }},
                             stream, stream);
  }
  // The line break is what completes the frame. The lines are short, so a single write is expected
  // to take all of them and a partial write fails the test.
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    EXPECT_EQ(::write(other_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next line received.
  std::string receive() {
    // One read may bring several lines or part of one. If "A\nB\n" arrives at once, this call
    // returns "A" and keeps "B\n" in the buffer, and the next call returns "B" without reading.
    // End of stream and read errors both give the marker text, which then shows up in the failed
    // comparison.
    while (buffer_.find('\n') == std::string::npos) {
      char chunk[4096];
      const ssize_t n = ::read(other_.get(), chunk, sizeof chunk);
      if (n <= 0) return "<end of stream>";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto nl = buffer_.find('\n');
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
  }

  std::uint64_t id = 0;

 private:
  // Closing this end, when the object is destroyed, is what the launcher sees as the client going
  // away.
  UniqueFd other_;
  std::string buffer_;
};

// Starts from the host's true identity, so pid and start time belong to a live process, and then
// replaces what an "always" decision depends on: the program name, the project path and a verified
// signature with its signer. The host must still be running, as value() throws otherwise.
ipc::PeerProcess verified_editor(const Program& host, const std::string& project) {
  auto p = ipc::read_process_identity(host.pid).value();
  p.image_name = "Unity";
  p.project_path_from_command_line = project;
  p.signature = {ipc::SignatureVerdict::State::verified, "Unity Technologies"};
  return p;
}

// The application, its state and the fake store API come from the account fixture. Programs and
// clients are local to a test body, so they are gone before TearDown waits for their sessions to
// end.
class PeerAccessTest : public orvane::testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // A skip in the base class returns from the base SetUp only, so it has to be checked again
    // here before anything uses the state.
    if (IsSkipped()) return;
    // This token is the session's bearer, which the first test finds again in the Authorization
    // header of the mint.
    sign_in_as("ovl_first");
  }
  void TearDown() override {
    // The state is missing when the set-up was skipped or failed early, and then there are no
    // sessions to end.
    if (state) {
      // Every client's threads end before the application they report to goes.
      state->session_registry->end_all_sessions();
      // The registry's list and the client threads are waited for separately, so that an empty
      // list is not taken as proof that the threads have finished too.
      EXPECT_TRUE(eventually([&] { return state->session_registry->list_clients().empty(); }, 60s));
      EXPECT_TRUE(eventually([&] { return channel_client_threads().empty(); }, 60s))
          << channel_client_threads().size() << " client threads left";
    }
    AccountTest::TearDown();
  }

  // A command of the interface, answered as compact JSON or "error <text>".
  std::string command(const std::string& name, json::Value args = json::Value::object()) {
    // The answer object writes into this local string, possibly after dispatch_command has
    // returned. The wait below therefore does two jobs: it collects the answer, and it keeps the
    // string alive until the answer has been written.
    std::string out;
    orvane::commands::Invocation inv{name, std::move(args), std::make_unique<Answer>(out)};
    EXPECT_TRUE(orvane::commands::dispatch_command(inv, app));
    EXPECT_TRUE(eventually([&] { return !out.empty(); }, 60s));
    return out;
  }
  // The decision is passed on as given, so a test can also send one that the command must refuse.
  std::string respond(std::uint64_t id, std::string_view decision) {
    json::Value args = json::Value::object();
    args.set("requestId", static_cast<unsigned long long>(id));
    args.set("decision", decision);
    return command("respond_peer_access", std::move(args));
  }
  // The last access request shown, parsed.
  json::Value last_request(std::size_t count = 1) {
    // Waits until `count` prompts have been shown in the whole test, then takes the newest. A test
    // expecting a further prompt must raise the count, or it gets the earlier one back at once.
    EXPECT_TRUE(app.wait_for("peer-access-request", count));
    return json::parse(app.payloads("peer-access-request").back()).value();
  }
  // Ids start at 0 in each test, which is why some tests answer 0 and 1 directly.
  std::uint64_t last_request_id(std::size_t count = 1) {
    return last_request(count).find("requestId")->as_uint();
  }
  std::vector<std::string> withdrawals() { return app.payloads("peer-access-withdrawn"); }

  // One listening socket serves all the TCP programs of a test, which works because each Program
  // takes its own connection before the next one starts.
  Listener listener;
};

TEST_F(PeerAccessTest, AnUngrantedProgramIsPromptedOnceAndGetsItsCredential) {
  // The program is a plain executable with no project, so its prompt has no purpose text and
  // cannot be answered with "always".
  Program peer(app, *state, listener, {"--send=" + get_token(1)});
  const json::Value shown = last_request();
  EXPECT_EQ(shown.find("identity")->find("pid")->as_int(), peer.pid);
  EXPECT_TRUE(shown.find("purpose")->is_null());
  EXPECT_FALSE(shown.find("canAlwaysAllow")->as_bool());
  // The window comes up and the notification names the program.
  ASSERT_TRUE(eventually([&] { return app.notifications().size() == 1; }, 60s));
  // Lower bounds, since it matters that the window was shown and raised, not how many times.
  EXPECT_GE(app.shown.load(), 1);
  EXPECT_GE(app.raised.load(), 1);
  EXPECT_EQ(app.notifications()[0].first, "A program wants to use your Orvane session");
  EXPECT_EQ(app.notifications()[0].second,
            "orvane-fake-game is asking for access. Open the launcher to allow or refuse it.");

  // A second connection of the same process joins the prompt: no new event.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Reading the identity again from the same pid gives the same pid and start time, and that is
  // what makes the second connection count as the same process.
  auto process = std::make_shared<ipc::PeerProcess>(ipc::read_process_identity(peer.pid).value());
  auto second = ipc::ChannelStream::socket(UniqueFd(pair[0]));
  UniqueFd other(pair[1]);
  const auto second_id = ipc::attach_channel(
      app, "again", ipc::PeerPart{process, [second] { second->shutdown(); }}, second, second);
  const std::string ask = get_token(7) + "\n";
  ASSERT_EQ(::write(other.get(), ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  // That no second event comes can only be seen by waiting a while, so this sleep cannot be
  // replaced by a wait for a condition.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.payloads("peer-access-request").size(), 1u);

  // Decisions are matched with letter case. The refused word leaves the prompt waiting, as the
  // next call still finds request 0 and settles it.
  EXPECT_EQ(respond(0, "Once"),
            R"(error "Unknown decision \"Once\"; expected once, always, or deny")");
  const std::string snapshot = respond(0, "once");
  EXPECT_NE(snapshot.find(R"("pending":[])"), std::string::npos) << snapshot;
  ASSERT_TRUE(peer.wait_lines(1));
  EXPECT_EQ(peer.lines()[0], kCredential1);
  // Zero-filled, and read with one byte to spare, so the text is always terminated when it is
  // turned into a string below.
  char buf[512] = {};
  ASSERT_GT(::read(other.get(), buf, sizeof buf - 1), 0);
  EXPECT_EQ(
      std::string(buf),
      R"({"jsonrpc":"2.0","id":7,"result":{"credential":"ovc_child_1","expiresAt":4070908800}})"
      "\n");
  // One mint, made with the session's own bearer; the second caller got the cached child.
  ASSERT_EQ(fake->count("CreateChildSession"), 1u);
  EXPECT_EQ(fake->requests_for("CreateChildSession")[0].header("Authorization"),
            "Bearer ovl_first");
  // One prompt joined by two connections gives one withdrawal, not one for each connection.
  EXPECT_EQ(withdrawals(), std::vector<std::string>{R"({"requestId":0,"reason":"decided"})"});
  // The second connection is marked as granted as well, although the decision named only the
  // request.
  EXPECT_TRUE(state->session_registry->find_client(second_id)->granted.load());
  // A decided request is gone, so a second answer to it is an error and not a silent success.
  EXPECT_EQ(respond(0, "once"), R"(error "That request is no longer waiting")");
}

TEST_F(PeerAccessTest, DeclinesCoolDownAndDoubleUpToTenMinutes) {
  // Shared and atomic, because the launcher's threads read the clock through the callback while
  // the test moves it. It counts milliseconds here.
  auto clock = std::make_shared<std::atomic<long long>>(0);
  state->peer_access->set_clock([clock] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load()));
  });
  Program peer(
      app, *state, listener,
      {"--send=" + get_token(1), "--after=1:" + get_token(2), "--after=3:" + get_token(3)});
  respond(last_request_id(), "deny");
  ASSERT_TRUE(peer.wait_lines(2));
  EXPECT_EQ(peer.lines()[0], error_line(1, 1006, "access was declined in the launcher"));
  EXPECT_EQ(peer.lines()[1],
            error_line(2, 1006, "access was declined in the launcher; ask again in 30s"));
  // In the last second of the cool-down (a notice to the peer makes it ask once more).
  *clock = 29'999;
  state->session_registry->broadcast_session_ended("expired");
  // The first decline was at 0 and lasts 30,000 ms, so at 29,999 one millisecond is left. It is
  // told as 1s, never as 0s.
  ASSERT_TRUE(peer.wait_lines(4));
  EXPECT_EQ(peer.lines()[3],
            error_line(3, 1006, "access was declined in the launcher; ask again in 1s"));

  // The table of cool-downs, as further declines of one process meet it.
  const ipc::ProcessKey key{peer.pid, peer.start_time()};
  std::vector<long long> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(state->peer_access->record_decline(key).count());
  // Each decline doubles the last: 60, 120, 240, 480, and then 960, which is cut to the cap of 600
  // and stays there.
  EXPECT_EQ(seen, (std::vector<long long>{60, 120, 240, 480, 600, 600}));
  // A large count has to stay at the cap as well and must not overflow through repeated doubling.
  EXPECT_EQ(ipc::decline_cooldown(40).count(), 600);
  *clock += 1'000;
  // 29.4 s is told as 29, so the figure is not rounded up in general; the 1s above comes from a
  // lower limit of one second.
  EXPECT_EQ(ipc::seconds_left(std::chrono::milliseconds(29'400)), 29);
}

TEST_F(PeerAccessTest, AFifthProgramIsRefusedWhileFourWait) {
  // Five programs: each a copy of the test peer of its own.
  TempDir dir;
  auto copy = [&](int i) {
    const auto path = dir / ("program-" + std::to_string(i));
    std::filesystem::copy_file(ORVANE_FAKE_GAME, path);
    // The owner's permissions include the right to execute, without which the copy could not be
    // started.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  // Declared after the folder, so the programs are killed before the executables they run from are
  // removed. Keeping them here also keeps their prompts waiting, since a program that goes gives
  // its place back.
  std::vector<std::unique_ptr<Program>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<Program>(
        app, *state, listener, std::vector<std::string>{"--send=" + get_token(1)}, false, copy(i)));
    // Waiting for each prompt before starting the next program makes sure that all four places are
    // taken when the fifth asks.
    last_request(static_cast<std::size_t>(i) + 1);
  }
  Program fifth(app, *state, listener, {"--send=" + get_token(1)}, false, copy(4));
  ASSERT_TRUE(fifth.wait_lines(1));
  EXPECT_EQ(fifth.lines()[0],
            error_line(1, 1006, "too many programs are waiting for approval in the launcher"));
  // The refused fifth program never reached the interface.
  EXPECT_EQ(app.payloads("peer-access-request").size(), 4u);
}

TEST_F(PeerAccessTest, AProgramThatGoesGivesUpItsPromptAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    bool kill;
    const char* reason;
  };
  const Case cases[] = {
      {"killed", {"--send=" + get_token(1)}, true, "exited"},
      {"closed its connection", {"--send=" + get_token(1), "--half-close"}, false, "disconnected"},
  };
  // Counts prompts and withdrawals over both rounds, as the recorded events are not cleared in
  // between. The second round therefore waits for the second of each.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program peer(app, *state, listener, c.script);
    const auto id = last_request_id(++n);
    // The second case needs no action here: the program closes its sending side itself while its
    // process lives on, hence "disconnected" and not "exited".
    if (c.kill) peer.kill();
    ASSERT_TRUE(app.wait_for("peer-access-withdrawn", n, 60s));
    EXPECT_EQ(withdrawals().back(),
              R"({"requestId":)" + std::to_string(id) + R"(,"reason":")" + c.reason + "\"}");
    EXPECT_NE(command("list_peer_access").find(R"("pending":[])"), std::string::npos);
  }
}

TEST_F(PeerAccessTest, AlwaysForAnUnverifiedProjectIsRefusedBeforeAnythingIsRecorded) {
  Program peer(app, *state, listener,
               {"--send=" + request(1, "session/requestAccess",
                                    R"({"purpose":"<img src=x onerror=alert(1)>"})")});
  const json::Value shown = last_request();
  // The purpose reaches the interface exactly as the program wrote it, markup included. It is data
  // at this point, and making it harmless is left to whoever displays it.
  EXPECT_EQ(shown.find("purpose")->as_string(), "<img src=x onerror=alert(1)>");
  const auto id = shown.find("requestId")->as_uint();
  // The refusal must come before any change: no grant exists afterwards and the prompt keeps its
  // id, so the user can still choose "once" for the same request.
  EXPECT_EQ(
      respond(id, "always"),
      R"(error "This program's project could not be verified, so it cannot be always allowed")");
  EXPECT_FALSE(state->peer_access->has_grant({peer.pid, peer.start_time()}));
  // Still waiting for an answer that can be given.
  EXPECT_NE(command("list_peer_access").find(R"("requestId":0)"), std::string::npos);
  respond(id, "once");
  ASSERT_TRUE(peer.wait_lines(1));
  EXPECT_EQ(peer.lines()[0], R"({"jsonrpc":"2.0","id":1,"result":{"granted":true}})");
}

TEST_F(PeerAccessTest, RevokingEndsTheProgramsSession) {
  Program peer(app, *state, listener, {"--send=" + get_token(1)});
  respond(last_request_id(), "once");
  ASSERT_TRUE(peer.wait_lines(1));
  const std::string snapshot = command("list_peer_access");
  // A grant given once is not a standing one and has no expiry date; it belongs to this run of the
  // process.
  EXPECT_NE(snapshot.find(R"("standing":false,"expiresAt":null,"connected":true)"),
            std::string::npos)
      << snapshot;

  json::Value args = json::Value::object();
  args.set("pid", peer.pid);
  // The start time travels as text. A leading "+" is accepted, while the loop at the end shows
  // that a minus sign, an empty text, a lone "+" and trailing letters are not.
  args.set("startedAt", "+" + std::to_string(peer.start_time()));
  const std::string after = command("revoke_peer_access", std::move(args));
  EXPECT_NE(after.find(R"("granted":[])"), std::string::npos) << after;
  // The notice must arrive before the connection is closed, or the program would not learn why it
  // was cut off.
  ASSERT_TRUE(peer.wait_lines(2));
  EXPECT_EQ(peer.lines()[1],
            R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})");
  // End of stream follows: the test peer ends by itself.
  int status = 0;
  // With WNOHANG the call returns 0 while the program still runs, so this polls until it has
  // ended. It also reaps the process, and for that reason the pid is cleared right after: the
  // destructor must not signal a number that may be in use again.
  EXPECT_TRUE(eventually([&] { return ::waitpid(peer.pid, &status, WNOHANG) == peer.pid; }, 60s));
  peer.pid = -1;

  for (const char* bad : {"-42", "", "+", "4a"}) {
    json::Value a = json::Value::object();
    a.set("pid", 1);
    a.set("startedAt", bad);
    EXPECT_EQ(command("revoke_peer_access", std::move(a)),
              R"(error "startedAt is not a process start time")")
        << bad;
  }
}

TEST_F(PeerAccessTest, ProjectQueriesAnswerFromTheProjectsFiles) {
  TempDir project;
  write_file(project.path() / "ProjectSettings/ProjectVersion.txt",
             "m_EditorVersion: 2022.3.22f1\n");
  // Three cases in one manifest: com.z is requested and locked, com.n is requested only and com.y
  // is locked only. No package folder exists on disk, so both locked packages are reported as
  // missing too.
  write_file(
      project.path() / "Packages/kiv-manifest.json",
      R"({"kiv":{"spec":1},"dependencies":{"com.z":{"version":"^1.0.0"},"com.n":{"version":"^3.0.0"}},)"
      R"("locked":{"com.y":{"version":"2.0.0"},"com.z":{"version":"1.2.0"}}})");
  TempDir vpm;
  write_file(vpm.path() / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // A project with this manifest alone is not managed yet, but can be migrated.
  write_file(vpm.path() / "Packages/vpm-manifest.json", "{}");
  const std::string p = project.path().string();
  // The project is taken from the program's own command line; neither query names it. No prompt is
  // answered here, so these queries do not wait for a grant.
  Program peer(app, *state, listener,
               {"-projectPath", p, "--send=" + request(1, "kiv/projectStatus"),
                "--send=" + request(2, "kiv/checkUpdates")});
  ASSERT_TRUE(peer.wait_lines(2));
  // Locked packages come first, in name order, and those without a locked version follow with a
  // null version. That puts com.n last here, while the problems are in plain text order and begin
  // with com.n.
  EXPECT_EQ(
      peer.lines()[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"managed":true,"needsMigration":false,"packages":[)"
      R"({"name":"com.y","requested":null,"version":"2.0.0"},)"
      R"({"name":"com.z","requested":"^1.0.0","version":"1.2.0"},)"
      R"({"name":"com.n","requested":"^3.0.0","version":null}],"problems":[)"
      R"("com.n is requested but not locked; run `kiv resolve`",)"
      R"("com.y 2.0.0 is locked but Packages/com.y is missing; run `kiv resolve`",)"
      R"("com.z 1.2.0 is locked but Packages/com.z is missing; run `kiv resolve`"],"projectPath":")" +
          p + R"(","unityVersion":"2022.3.22f1"}})");
  // The update check needs a source of package reports, and this test sets none. The failure is an
  // answer to request 2 and leaves the first answer as it was.
  EXPECT_EQ(
      peer.lines()[1],
      error_line(2, -32603, std::string("Internal error: ") + std::string(ipc::kNoPackageReports)));

  Program migrating(
      app, *state, listener,
      {"-projectPath", vpm.path().string(), "--send=" + request(1, "kiv/projectStatus")});
  ASSERT_TRUE(migrating.wait_lines(1));
  EXPECT_EQ(
      migrating.lines()[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"managed":false,"needsMigration":true,"packages":[],"problems":[],"projectPath":")" +
          vpm.path().string() + R"(","unityVersion":"2022.3.22f1"}})");

  // Started on pipes as a game, so the launcher knows what it is and refuses by kind, without
  // looking for a project on its command line.
  Program game(app, *state, listener, {"--send=" + request(1, "kiv/projectStatus")}, true);
  ASSERT_TRUE(game.wait_lines(1));
  EXPECT_EQ(game.lines()[0],
            error_line(1, 1008, "a game the launcher started has no Unity project"));
}

TEST_F(PeerAccessTest, AProjectFileTooLargeToReadIsAnErrorAndTheNextFrameIsServed) {
  TempDir project;
  write_file(project.path() / "ProjectSettings/ProjectVersion.txt",
             "m_EditorVersion: 2022.3.22f1\n");
  // Sparse: 64 GiB that take no room.
  const auto manifest = project.path() / "Packages/kiv-manifest.json";
  write_file(manifest, "");
  // 64 shifted left by 30 is 68,719,476,736 bytes, the figure in the expected message. The size
  // has to be checked before reading, as a launcher that tried to load the file would run out of
  // memory first.
  std::filesystem::resize_file(manifest, std::uint64_t{64} << 30);
  Program peer(
      app, *state, listener,
      {"-projectPath", project.path().string(), "--send=" + request(1, "kiv/projectStatus"),
       "--send=" + request(2, "session/hello")});
  ASSERT_TRUE(peer.wait_lines(2));
  EXPECT_EQ(peer.lines()[0],
            error_line(1, -32603,
                       "Internal error: " + manifest.string() +
                           ": the file is 68719476736 bytes, more than the 4.00 MiB allowed"));
  // The failed query costs the program only that one answer: the connection stays open and request
  // 2 is served normally.
  EXPECT_NE(peer.lines()[1].find(R"("id":2,"result":{"methods")"), std::string::npos);
}

// Four programs at once ask about a project whose kiv-manifest.json is 4 MB of small values, well
// within the file's cap: each is told the file holds more values than allowed, and the launcher
// holds a few MiB for each, where a tree of the file would take some 450.
TEST_F(PeerAccessTest, AProjectFileOfManySmallValuesIsRefusedWithinBoundedMemory) {
  // The bound is for all four queries together, on top of what the process held before. Even one
  // full tree of the file would go well beyond it.
  constexpr std::size_t kPeakBound = std::size_t{160} << 20;
  TempDir project;
  write_file(project.path() / "ProjectSettings/ProjectVersion.txt",
             "m_EditorVersion: 2022.3.22f1\n");
  {
    // Each ",0" is two bytes and one value, so 4,000,000 bytes hold nearly two million values.
    // That is far above the 65,536 allowed, yet the file stays under the 4 MiB (4,194,304 bytes)
    // size cap, so only the count of values can refuse it.
    std::string manifest = R"({"kiv":{"spec":1},"pad":[0)";
    while (manifest.size() < 4'000'000) manifest += ",0";
    write_file(project.path() / "Packages/kiv-manifest.json", manifest + "]}");
  }
  // The system keeps the highest memory use since the process started. Without this reset, a peak
  // left by an earlier test would be measured instead.
  ASSERT_TRUE(orvane::testing::reset_peak());
  // The text of the manifest has gone out of scope by now. Both figures are read in KiB and turned
  // into bytes so that they can be compared with the bound.
  const std::size_t before = orvane::testing::status_kib("VmRSS:") * std::size_t{1024};
  std::vector<std::unique_ptr<Program>> peers;
  // The programs are started without waiting for any answer, so that their queries can overlap and
  // their memory adds up.
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<Program>(
        app, *state, listener,
        std::vector<std::string>{"-projectPath", project.path().string(),
                                 "--send=" + request(1, "kiv/projectStatus")}));
  }
  for (const auto& peer : peers) {
    ASSERT_TRUE(peer->wait_lines(1));
    EXPECT_NE(peer->lines()[0].find(R"("id":1,"error":{"code":-32603,)"), std::string::npos)
        << peer->lines()[0];
    EXPECT_NE(peer->lines()[0].find("the document holds more than the 65536 values allowed"),
              std::string::npos)
        << peer->lines()[0];
  }
  const std::size_t peak = orvane::testing::status_kib("VmHWM:") * std::size_t{1024};
  EXPECT_LT(peak, before + kPeakBound)
      << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
}

// Work left at its deadline is told to stop: a parse it starts afterwards ends at once with
// "the work was given up" instead of building the whole document. Work done in time is whole.
TEST(ChannelDeadline, WorkLeftAtItsDeadlineEndsItsParse) {
  // About 100,000 values, long enough that the parser has plenty of document left when it finds
  // that the work was given up.
  std::string text = "[0";
  while (text.size() < 200'000) text += ",0";
  text += "]";
  // The gate and the outcome are shared because the work goes on after block_on_with_deadline has
  // returned, and must still be able to use them.
  auto gate = std::make_shared<std::promise<void>>();
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto ended = outcome->get_future();
  auto answer =
      ipc::block_on_with_deadline(1ms, [opened = gate->get_future().share(), outcome, text] {
        // Holds the work until the caller has given up on it. The parse thus starts after the
        // deadline on any machine, however fast or slow.
        opened.wait();
        auto parsed = json::parse(text);
        outcome->set_value(parsed ? "read" : parsed.error().text());
        return 0;
      });
  // An empty answer means that the deadline passed. The gate is opened only after this, and the
  // text from the parse shows that the work itself saw the deadline too.
  EXPECT_FALSE(answer);
  gate->set_value();
  const std::string got = ended.get();
  EXPECT_NE(got.find("the work was given up"), std::string::npos) << got;

  // The same text within a generous limit is read whole, so the error above comes from the
  // deadline and not from the document.
  auto in_time = ipc::block_on_with_deadline(60s, [text] { return json::parse(text).has_value(); });
  ASSERT_TRUE(in_time);
  EXPECT_TRUE(*in_time);
}

TEST_F(PeerAccessTest, AMintPastItsDeadlineTimesOutAndTheNextFrameIsServed) {
  // Shortened so that the test need not sit through the usual limit. It has to be set before the
  // program connects and asks.
  state->channel_services.deadline = 1s;
  // The fake keeps the mint unanswered until it is released, so request 1 can end only by its
  // deadline.
  fake->hold("CreateChildSession");
  Program game(app, *state, listener,
               {"--send=" + get_token(1), "--send=" + request(2, "session/hello")}, true);
  ASSERT_TRUE(game.wait_lines(2));
  EXPECT_EQ(game.lines()[0], error_line(1, 1005, "timed out producing a credential"));
  EXPECT_NE(game.lines()[1].find(R"("id":2,"result":{"methods")"), std::string::npos);
  EXPECT_TRUE(app.payloads("peer-access-request").empty());  // a started game is never prompted
  // Lets the held call finish, so that nothing is left waiting on the fake when the test is torn
  // down.
  fake->release("CreateChildSession");
}

TEST_F(PeerAccessTest, GrantsDoNotOutliveTheAccount) {
  Program peer(app, *state, listener, {"--send=" + get_token(1), "--after=3:" + get_token(2)});
  // Sends nothing itself, so its record holds only what the launcher pushes: the sign-out notice
  // first, then the new credential.
  Program game(app, *state, listener, {}, true);
  respond(last_request_id(), "once");
  ASSERT_TRUE(peer.wait_lines(1));
  ASSERT_TRUE(orvane::auth::logout(*state).has_value());
  ASSERT_TRUE(peer.wait_lines(2));
  EXPECT_EQ(peer.lines()[1],
            R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"signed-out"}})");
  // The process is still running and connected; its grant went with the account, not with the
  // process.
  EXPECT_FALSE(state->peer_access->has_grant({peer.pid, peer.start_time()}));

  sign_in_as("ovl_second", "other");
  orvane::auth::push_fresh_credentials(*state);
  // The started game gets the new account's credential; the program allowed before does not.
  ASSERT_TRUE(game.wait_lines(2));
  EXPECT_EQ(game.lines()[1].find(R"({"jsonrpc":"2.0","method":"session/tokenUpdated")"), 0u)
      << game.lines()[1];
  // Its next ask is a new prompt.
  EXPECT_FALSE(app.wait_for("peer-access-request", 2, 1s));
  state->session_registry->broadcast_session_ended("signed-out");  // third line: the peer asks
  ASSERT_TRUE(app.wait_for("peer-access-request", 2));
  // Three lines and no fourth: the new account's credential was not pushed to this program, and
  // its second ask is still waiting for the user.
  EXPECT_EQ(peer.lines().size(), 3u);
}

TEST_F(PeerAccessTest, SignedOutNobodyIsPromptedAndWaitingPromptsAreWithdrawn) {
  const std::string no_session = "launcher has no session";
  // One program allowed once asks again after the sign-out; another is waiting for its answer
  // when the user signs out.
  Program granted(app, *state, listener, {"--send=" + get_token(1), "--after=2:" + get_token(2)});
  respond(last_request_id(), "once");
  ASSERT_TRUE(granted.wait_lines(1));
  Program waiting(app, *state, listener, {"--send=" + get_token(1)});
  const auto id = last_request_id(2);
  ASSERT_TRUE(orvane::auth::logout(*state).has_value());

  const std::string ended =
      R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"signed-out"}})";
  // The notice comes before the answer to the waiting request, and that request is settled with an
  // error and not left open.
  ASSERT_TRUE(waiting.wait_lines(2));
  EXPECT_EQ(waiting.lines()[0], ended);
  EXPECT_EQ(waiting.lines()[1], error_line(1, 1001, no_session));
  EXPECT_EQ(withdrawals().back(),
            R"({"requestId":)" + std::to_string(id) + R"(,"reason":"signed-out"})");
  ASSERT_TRUE(granted.wait_lines(3));
  EXPECT_EQ(granted.lines()[1], ended);
  EXPECT_EQ(granted.lines()[2], error_line(2, 1001, no_session));
  // A program that asks while nobody is signed in is answered at once, never prompted.
  Program later(app, *state, listener,
                {"--send=" + request(1, "session/requestAccess"), "--send=" + get_token(2)});
  ASSERT_TRUE(later.wait_lines(2));
  EXPECT_EQ(later.lines(), (std::vector<std::string>{error_line(1, 1001, no_session),
                                                     error_line(2, 1001, no_session)}));
  // Both prompts date from before the sign-out; the three later asks added none.
  EXPECT_EQ(app.payloads("peer-access-request").size(), 2u);
  EXPECT_NE(command("list_peer_access").find(R"("pending":[],"granted":[])"), std::string::npos);
}

TEST_F(PeerAccessTest, ARepeatedRejectedFlagMintsAnewOnlyNowAndThen) {
  Program game(
      app, *state, listener,
      {"--send=" + get_token(1), "--send=" + get_token(2, true), "--send=" + get_token(3, true)},
      true);
  ASSERT_TRUE(game.wait_lines(3));
  // Request 1 mints ovc_child_1 and the first rejected flag mints ovc_child_2. The second flag
  // follows at once and gets ovc_child_2 again, so a program that keeps repeating the flag cannot
  // cause a mint each time.
  EXPECT_EQ(fake->count("CreateChildSession"), 2u);
  EXPECT_NE(game.lines()[1].find("ovc_child_2"), std::string::npos);
  EXPECT_NE(game.lines()[2].find("ovc_child_2"), std::string::npos);
}

TEST_F(PeerAccessTest, ChatOpenIsForAdmittedProgramsWithASession) {
  Program game(app, *state, listener,
               {"--send=" + request(1, "chat/open"),
                "--send=" + request(2, "chat/open", R"({"userId":"u1"})")},
               true);
  ASSERT_TRUE(game.wait_lines(2));
  // A chat needs to be named by conversation or by user, so a call without params fails before the
  // interface hears of it.
  EXPECT_EQ(game.lines()[0], error_line(1, -32602, "Invalid params: set conversationId or userId"));
  EXPECT_EQ(game.lines()[1], R"({"jsonrpc":"2.0","id":2,"result":{"opened":true}})");
  EXPECT_EQ(app.payloads("chat-open"), std::vector<std::string>{R"({"userId":"u1"})"});

  // A program of another user is refused by the policy before anything happens.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Borrows the live game's pid, but the record says it belongs to another user. The refusal shows
  // that the record attached to the channel is what the policy judges.
  ipc::PeerProcess stranger{game.pid, 1, "x", "/x", {}, {}, false, true, {}};
  auto stream = ipc::ChannelStream::socket(UniqueFd(pair[0]));
  UniqueFd other(pair[1]);
  ipc::attach_channel(
      app, "x",
      ipc::PeerPart{std::make_shared<ipc::PeerProcess>(stranger), [stream] { stream->shutdown(); }},
      stream, stream);
  const std::string ask = request(3, "chat/open", R"({"userId":"u1"})") + "\n";
  ASSERT_EQ(::write(other.get(), ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  char buf[512] = {};
  ASSERT_GT(::read(other.get(), buf, sizeof buf - 1), 0);
  EXPECT_EQ(
      std::string(buf),
      error_line(3, 1007, "the process is not running as the same user as the launcher") + "\n");
  // Still the one event of the game: the refused call did not reach the interface.
  EXPECT_EQ(app.payloads("chat-open").size(), 1u);
}

TEST_F(PeerAccessTest, AlwaysRemembersAVerifiedProjectOnceAndLetsItBackInWithoutAsking) {
  // The two hosts do nothing but lend their pids and start times to the made-up editors, as grants
  // are tied to a process that is running.
  Program first_host(app, *state, listener, {"--no-read"});
  Program second_host(app, *state, listener, {"--no-read"});
  const std::string project = "/home/ada/Cave";
  {
    // Two editors of one project ask at once; both are allowed always.
    MadeUpClient first(app, verified_editor(first_host, project));
    // The trailing slash is a different spelling of the same project, so the two approvals have to
    // meet in one entry.
    MadeUpClient second(app, verified_editor(second_host, project + "/"));
    first.send(request(1, "session/requestAccess", R"({"project":{"name":"The Cave"}})"));
    // Waiting here fixes the order: request 0 belongs to the first editor and request 1 to the
    // second.
    last_request(1);
    second.send(request(2, "session/requestAccess"));
    EXPECT_TRUE(last_request(2).find("canAlwaysAllow")->as_bool());
    respond(0, "always");
    respond(1, "always");
    EXPECT_EQ(first.receive(), R"({"jsonrpc":"2.0","id":1,"result":{"granted":true}})");
    EXPECT_EQ(second.receive(), R"({"jsonrpc":"2.0","id":2,"result":{"granted":true}})");
    // The list is copied, so the settings are not kept locked while the checks below run.
    const auto list = state->settings.lock()->allowed_projects;
    ASSERT_EQ(list.size(), 1u);
    // The second approval updated the entry made by the first, hence the path in the later
    // spelling. The name is taken from the last part of the path, not from "The Cave", which the
    // program claimed for itself.
    EXPECT_EQ(list[0].project_path, project + "/");
    EXPECT_EQ(list[0].project_name, "Cave");
    EXPECT_EQ(list[0].signer, "Unity Technologies");
    EXPECT_EQ(list[0].image_name, "Unity");
    // 2,592,000 seconds are 30 days, counted from the moment the project was added.
    EXPECT_EQ(list[0].expires_at, list[0].added_at + 2592000);
  }
  // The same project connecting again is let in at once (paths compare without their trailing
  // "/", letter case counting), and the entry records its use.
  state->peer_access->clear_grants();
  // Emptied so that the check after the automatic grant proves that this grant recorded the use,
  // and not the approvals above.
  state->settings.lock()->allowed_projects[0].last_used_at.reset();
  // Only letter case differs from the remembered path, and that is enough to make it another
  // project.
  EXPECT_FALSE(ipc::try_auto_grant(*state, verified_editor(first_host, "/HOME/ada/Cave")));
  EXPECT_TRUE(ipc::try_auto_grant(*state, verified_editor(first_host, project)));
  EXPECT_TRUE(state->settings.lock()->allowed_projects[0].last_used_at.has_value());
  const std::string snapshot = command("list_peer_access");
  EXPECT_NE(
      snapshot.find(
          R"("projectPath":"/home/ada/Cave","projectPathVerified":true,"standing":true,"expiresAt":)"),
      std::string::npos)
      << snapshot;

  // Forgetting the project, written another way, cuts the standing grant off too.
  json::Value forget = json::Value::object();
  // Backslashes and a trailing separator are accepted as another way of writing the path. Both the
  // entry and the running grant must go, or the editor would keep its access until it ended.
  forget.set("projectPath", "\\home\\ada\\Cave\\");
  const std::string after = command("remove_allowed_project", std::move(forget));
  EXPECT_NE(after.find(R"("granted":[],"allowedProjects":[])"), std::string::npos) << after;
  EXPECT_FALSE(state->peer_access->has_grant({first_host.pid, first_host.start_time()}));
  json::Value again = json::Value::object();
  again.set("projectPath", project);
  // Removing it once more is an error, which also proves that the first removal matched the entry
  // in spite of its spelling.
  EXPECT_EQ(command("remove_allowed_project", std::move(again)),
            R"(error "That project is not on the list")");
}

TEST_F(PeerAccessTest, AnAlwaysThatCannotBeSavedStillAnswersTheProgram) {
  Program host(app, *state, listener, {"--no-read"});
  // A folder where the settings file should be: every save fails.
  std::filesystem::create_directories(orvane::core::resolve_data_root() / "settings.json" / "x");
  MadeUpClient editor(app, verified_editor(host, "/home/ada/Cave"));
  editor.send(get_token(1));
  // The user is told that saving failed, but the decision still counts for this run: the program
  // gets its credential and the prompt is withdrawn as decided. Without that the program would
  // wait for an answer that never comes.
  const std::string answer = respond(last_request_id(), "always");
  EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
  EXPECT_EQ(editor.receive(), kCredential1);
  EXPECT_EQ(withdrawals(), std::vector<std::string>{R"({"requestId":0,"reason":"decided"})"});
  // The interface must be told as well, since the grant exists although the command answered with
  // an error.
  EXPECT_FALSE(app.payloads("peers-changed").empty());
}

TEST_F(PeerAccessTest, TextsFromTheProgramReachTheNotificationAsText) {
  Program host(app, *state, listener, {"--no-read"});
  auto process = ipc::read_process_identity(host.pid).value();
  // A program chooses its own file name, so this one holds characters that are markup in a
  // notification body. They must arrive as entities such as &lt; and &amp; so that they are shown
  // and not interpreted.
  process.image_name = "<b>Bake</b> & \"co\"";
  MadeUpClient baker(app, process);
  baker.send(get_token(1));
  ASSERT_TRUE(eventually([&] { return app.notifications().size() == 1; }, 60s));
  EXPECT_EQ(app.notifications()[0].second,
            "&lt;b&gt;Bake&lt;/b&gt; &amp; &quot;co&quot; is asking for access. Open the launcher "
            "to allow or refuse it.");
  respond(last_request_id(), "deny");
  EXPECT_EQ(baker.receive(), error_line(1, 1006, "access was declined in the launcher"));
}

TEST_F(PeerAccessTest, AnEditorHearsOfItsPackageUpdatesOnceAttached) {
  std::vector<std::string> asked;
  std::mutex m;
  // Stands in for the source of package reports and notes each path it is asked about. It can be
  // called from the launcher's threads, so the list is guarded by the mutex.
  state->channel_services.set_package_reports([&](orvane::AppState&, const std::string& path)
                                                  -> std::expected<json::Value,
                                                                   ipc::ProjectQueryFailure> {
    {
      std::lock_guard lock(m);
      asked.push_back(path);
    }
    // /p/fresh has nothing to update and any other path has two updates, one of them for a package
    // that is not installed yet, with a null version.
    auto report = json::parse(
        R"({"projectPath":")" + path + R"(","updates":)" +
        (path == "/p/fresh"
             ? "[]"
             : R"([{"name":"com.a","installed":"1.0.0","wanted":"1.1.0","latest":"2.0.0"},{"name":"com.b","installed":null,"wanted":"0.1.0","latest":"0.1.0"}])") +
        R"(,"checkedAt":null})");
    return report.value();
  });
  // No notice is expected here, so the program sends a hello to have one line to wait for.
  Program fresh(app, *state, listener,
                {"-projectPath", "/p/fresh", "--send=" + request(9, "session/hello")});
  Program stale(app, *state, listener, {"-projectPath", "/p/stale"});
  Program game(app, *state, listener, {"--send=" + request(1, "session/hello")}, true);
  ASSERT_TRUE(stale.wait_lines(1));
  // The members come out in name order, "installed" before "latest", although the report lists
  // "name" first. The time of the check is left out of the notice.
  EXPECT_EQ(
      stale.lines()[0],
      R"({"jsonrpc":"2.0","method":"kiv/updatesAvailable","params":{"projectPath":"/p/stale","updates":[)"
      R"({"installed":"1.0.0","latest":"2.0.0","name":"com.a","wanted":"1.1.0"},)"
      R"({"installed":null,"latest":"0.1.0","name":"com.b","wanted":"0.1.0"}]}})");
  ASSERT_TRUE(fresh.wait_lines(1));
  ASSERT_TRUE(game.wait_lines(1));
  // Gives an unwanted notice time to arrive, since the counts below would otherwise be checked too
  // early to catch it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fresh.lines().size(), 1u);  // only its hello answer
  EXPECT_EQ(game.lines().size(), 1u);
  std::lock_guard lock(m);
  // Asked once for each of the two programs with a project path; the started game has none and
  // caused no query.
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace

namespace {

TEST_F(PeerAccessTest, SwitchingDeveloperModeOffRevokesTheGrantsOfUnsignedPrograms) {
  // Switched on before the programs attach, so that switching it off later is a change and has
  // something to revoke.
  state->settings.lock()->dev_mode = true;
  Program unsigned_host(app, *state, listener, {"--no-read"});
  auto process = ipc::read_process_identity(unsigned_host.pid).value();
  // Marks the program as checked and found unsigned. The other program keeps the verdict it got
  // when it was attached, and its grant has to survive.
  process.signature = {ipc::SignatureVerdict::State::unsigned_, "no signature"};
  MadeUpClient tool(app, process);
  Program unchecked(app, *state, listener, {"--send=" + get_token(1)});
  tool.send(get_token(1));
  ASSERT_TRUE(app.wait_for("peer-access-request", 2));
  // The two programs ask at about the same time, so either may hold request 0. Taking the ids from
  // the prompts answers both whatever the order.
  for (const auto& p : app.payloads("peer-access-request"))
    respond(json::parse(p).value().find("requestId")->as_uint(), "once");
  // Only the start is compared, because the number of the child depends on which program was
  // answered first.
  EXPECT_EQ(tool.receive().find(R"({"jsonrpc":"2.0","id":1,"result":{"credential":"ovc_child_)"),
            0u);
  ASSERT_TRUE(unchecked.wait_lines(1));

  json::Value off = json::Value::object();
  off.set("enabled", false);
  command("set_dev_mode", std::move(off));
  // Read after the credential on the same stream, so the notice is the next thing the program
  // hears once the mode is off.
  EXPECT_EQ(tool.receive(),
            R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})");
  EXPECT_FALSE(state->peer_access->has_grant({unsigned_host.pid, unsigned_host.start_time()}));
  // Revoking goes by signature verdict, not by program or by time, so this grant stays.
  EXPECT_TRUE(state->peer_access->has_grant({unchecked.pid, unchecked.start_time()}));
}

}  // namespace

namespace {

TEST_F(PeerAccessTest, APromptLeftUnansweredExpiresAfterTenMinutes) {
  // Counts whole seconds here. The prompt is made at 0, so 599 is the last second in which it may
  // still be answered.
  auto clock = std::make_shared<std::atomic<long long>>(0);
  state->peer_access->set_clock([clock] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(clock->load()));
  });
  Program peer(app, *state, listener, {"--send=" + get_token(1)});
  const auto id = last_request_id();
  *clock = 599;
  // The launcher has to notice the moved clock by itself, so it is given some actual time in which
  // it could wrongly expire the prompt.
  EXPECT_FALSE(app.wait_for("peer-access-withdrawn", 1, 600ms));
  *clock = 600;
  // Nobody answers and nothing is sent: moving the clock to 600 is enough to end the wait and
  // answer the program.
  ASSERT_TRUE(peer.wait_lines(1));
  EXPECT_EQ(peer.lines()[0], error_line(1, 1006, "the request was not answered in the launcher"));
  EXPECT_EQ(withdrawals(), std::vector<std::string>{R"({"requestId":)" + std::to_string(id) +
                                                    R"(,"reason":"expired"})"});
  // An answer that comes too late is refused, so an expired prompt cannot turn into a grant.
  EXPECT_EQ(respond(id, "once"), R"(error "That request is no longer waiting")");
}

}  // namespace
