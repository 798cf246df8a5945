// The session channel's TCP listener on 127.0.0.1:23100 with the test peer as the programs that
// connect to it: which process is on the other end (with `ss` as the oracle), the peers it
// refuses, the cap on connections and the switch in the settings. The tests run in a network
// namespace of their own (scripts/net-session), so the fixed port is theirs alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "app/app_state.hpp"
#include "auth/session.hpp"
#include "commands/command_table.hpp"
#include "ipc/peer_access_flow.hpp"
#include "ipc/session_channel.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "orvane-ipc/channel/session_registry.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/parse.hpp"
#include "platform/process/run.hpp"
#include "platform/process/spawn.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/recording_peer.hpp"
#include "support/temp_dir.hpp"
#include "tests/channel_test_support.hpp"
#include "tests/fake_app.hpp"

namespace {

namespace ipc = orvane::ipc;
namespace json = orvane::platform::json;
namespace process = orvane::platform::process;
using orvane::platform::fs::UniqueFd;
using orvane::testing::count_entries;
using orvane::testing::eventually;
using orvane::testing::FakeApp;
using orvane::testing::LogCapture;
using orvane::testing::TempDir;
using namespace std::chrono_literals;

const std::string kHello = R"({"jsonrpc":"2.0","id":1,"method":"session/hello"})";
const std::string kSummary = "session channel connections refused or closed";
const std::string kEnded =
    R"({"jsonrpc":"2.0","method":"session/ended","params":{"reason":"access-revoked"}})";

// Field 22 of the process's stat line, read here on its own: the words after the last ")".
std::uint64_t stat_start_time(pid_t pid) {
  const std::string stat = orvane::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string word;
  for (int field = 3; field <= 22; ++field) rest >> word;
  return std::stoull(word);
}

// The processes `ss` names as holding the client end of each connection to the channel, for the
// ends that some process still holds.
std::vector<std::vector<int>> ss_holders() {
  auto out = process::run({"ss", "-tnpH", "dport = :23100"});
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->out : out.error());
  std::vector<std::vector<int>> rows;
  std::istringstream lines(out ? out->out : "");
  const std::regex pid_re("pid=([0-9]+)");
  for (std::string line; std::getline(lines, line);) {
    std::vector<int> pids;
    for (std::sregex_iterator it(line.begin(), line.end(), pid_re), end; it != end; ++it) {
      pids.push_back(std::stoi((*it)[1]));
    }
    if (!pids.empty()) rows.push_back(pids);
  }
  return rows;
}

// Whether the tests run as the machine's root, who can start a process as another user; inside
// a user namespace of our own that maps only ourselves, they cannot.
bool real_root() {
  if (::geteuid() != 0) return false;
  std::istringstream map(orvane::testing::read_file("/proc/self/uid_map"));
  std::uint64_t inner = 1, outer = 1, count = 0;
  map >> inner >> outer >> count;
  return inner == 0 && outer == 0 && count == 4294967295u;
}

// Run by a shell, starts a new login session for it: writing its login user (once set, only a
// process allowed to control auditing may write it again).
constexpr const char* kNewLoginSession = "echo \"$(id -u)\" > /proc/self/loginuid";

// Why a process started here cannot be given a login session of its own, if it cannot.
std::optional<std::string> why_no_new_login_session() {
  auto out =
      process::run({"sh", "-c", std::string(kNewLoginSession) + " && cat /proc/self/sessionid"});
  if (!out || out->exit_code != 0) return "a process started here may not set its login user";
  const std::string theirs = out->out.substr(0, out->out.find('\n'));
  if (theirs == "4294967295" || theirs == orvane::testing::read_file("/proc/self/sessionid"))
    return "the kernel gave no new login session";
  return std::nullopt;
}

UniqueFd connect_to_channel() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ipc::kChannelPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

// One test peer connected to the channel; killed and reaped at the end.
class Peer : public orvane::testing::RecordingPeer {
 public:
  // The program, with `before` in front (a command that runs it); the arguments after it.
  explicit Peer(std::vector<std::string> args, std::vector<std::string> before = {},
                std::string program = ORVANE_FAKE_GAME) {
    before.push_back(std::move(program));
    args.insert(args.begin(), before.begin(), before.end());
    args.push_back(record_argument());
    args.push_back("--connect=" + std::to_string(ipc::kChannelPort));
    started(process::spawn({args, {}}).value());
  }
};

class Answer final : public orvane::commands::Reply {
 public:
  explicit Answer(std::promise<std::string>& out) : out_(out) {}
  void resolve(json::Value v) override { out_.set_value(json::to_compact(v)); }
  void reject(json::Value v) override { out_.set_value("error " + json::to_compact(v)); }

 private:
  std::promise<std::string>& out_;
};

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    state->channel_services.refusal_log_interval = 100ms;
    ASSERT_TRUE(ipc::start_session_channel(app));
  }
  void TearDown() override {
    ipc::close_session_channel(app);
    EXPECT_TRUE(eventually([&] { return live() == 0; }, 20s));
    EXPECT_TRUE(eventually([&] { return orvane::testing::channel_client_threads().empty(); }, 20s));
  }

  std::string command(const std::string& name, const std::string& args = "{}") {
    std::promise<std::string> answer;
    auto result = answer.get_future();
    orvane::commands::Invocation inv{name, json::parse(args).value(),
                                     std::make_unique<Answer>(answer)};
    EXPECT_TRUE(orvane::commands::dispatch_command(inv, app));
    return result.wait_for(30s) == std::future_status::ready ? result.get() : "no answer";
  }

  // The log line of the peer with this pid, once its connection has been taken.
  std::optional<orvane::testing::CapturedRecord> connected(pid_t pid) {
    std::optional<orvane::testing::CapturedRecord> found;
    eventually(
        [&] {
          for (auto& r : logs.find("peer connected to the session channel")) {
            if (r.field("pid") == std::to_string(pid)) found = r;
          }
          return found.has_value();
        },
        20s);
    return found;
  }
  // The n-th "refusing a peer" line.
  std::optional<orvane::testing::CapturedRecord> refusal(std::size_t n) {
    if (!eventually([&] { return logs.find("refusing a peer").size() > n; }, 20s)) return {};
    return logs.find("refusing a peer")[n];
  }
  // The attached client of the peer with this pid, once it is attached.
  ipc::SessionRegistry::ClientPtr client_of(pid_t pid) {
    ipc::SessionRegistry::ClientPtr found;
    eventually(
        [&] {
          for (const auto& c : state->session_registry->list_clients()) {
            if (c->peer && c->peer->process && c->peer->process->pid == pid) found = c;
          }
          return found != nullptr;
        },
        20s);
    return found;
  }
  std::size_t attached() const { return state->session_registry->count_tcp_clients(); }
  // TCP connections that hold a slot.
  std::size_t live() const { return state->session_channel.slots->live(); }

  // How many connections the summary lines written so far count for this reason.
  std::size_t summed(std::string_view reason) const {
    std::size_t n = 0;
    for (const auto& line : logs.find(kSummary)) {
      const std::string reasons = line.field("reasons").value_or("");
      std::size_t from = 0;
      while (from < reasons.size()) {
        auto end = reasons.find(", ", from);
        if (end == std::string::npos) end = reasons.size();
        const std::string_view entry(reasons.data() + from, end - from);
        const auto colon = entry.rfind(": ");
        if (colon != std::string_view::npos && entry.substr(0, colon) == reason)
          n += std::stoul(std::string(entry.substr(colon + 2)));
        from = end + 2;
      }
    }
    return n;
  }
  // Gives the peer's process a grant, as granting it in the launcher does.
  void grant(pid_t pid) {
    auto client = client_of(pid);
    ASSERT_NE(client, nullptr);
    state->session_registry->set_process_granted(pid, client->peer->process->start_time, true);
  }

  // Signed in, so that what a peer asks is not refused for want of a session.
  void sign_in() {
    orvane::auth::Session session;
    session.token = "ovl_listener";
    *state->session.lock() = session;
  }

  orvane::testing::ScopedHome home;
  LogCapture logs;
  FakeApp app;
  std::shared_ptr<orvane::AppState> state = orvane::testing::manage_state(app);
};

TEST_F(Listener, RenamedPeerIsTheProcessThatOwnsTheConnection) {
  const std::string project = "/home/u/My Project (2)";
  Peer peer({"--rename=a) b (c", "-projectPath", project, "--send=" + kHello});
  const auto line = connected(peer.pid());
  ASSERT_TRUE(line) << logs.dump();
  ASSERT_TRUE(peer.wait_lines(1));
  EXPECT_EQ(orvane::testing::read_file("/proc/" + std::to_string(peer.pid()) + "/comm"),
            "a) b (c\n");
  EXPECT_EQ(ss_holders(), (std::vector<std::vector<int>>{{peer.pid()}}));
  EXPECT_EQ(line->field("image"), "orvane-fake-game");
  EXPECT_EQ(line->field("signature"), "unchecked");
  EXPECT_EQ(line->field("same_user"), "true");
  EXPECT_EQ(line->field("same_session"), "true");

  auto client = client_of(peer.pid());
  ASSERT_NE(client, nullptr);
  const auto& p = *client->peer->process;
  EXPECT_EQ(client->label, "orvane-fake-game");
  EXPECT_EQ(p.start_time, stat_start_time(peer.pid()));
  EXPECT_EQ(p.image_path, std::filesystem::canonical(ORVANE_FAKE_GAME).string());
  EXPECT_EQ(p.project_path_from_command_line, project);
  EXPECT_TRUE(
      p.command_line->starts_with("a) b (c --rename=a) b (c -projectPath " + project + " --send="))
      << *p.command_line;
  EXPECT_TRUE(ipc::evaluate_peer_policy(p, false));
  EXPECT_TRUE(app.wait_for("peers-changed", 1));
}

TEST_F(Listener, PeerTextsAreLoggedEscaped) {
  // The same program under a file name with a line break and a control character in it.
  TempDir dir;
  const auto odd = dir / "fake\ngame\x01";
  std::filesystem::copy_file(ORVANE_FAKE_GAME, odd);
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  Peer peer({"--send=" + kHello}, {}, odd.string());
  const auto line = connected(peer.pid());
  ASSERT_TRUE(line) << logs.dump();
  EXPECT_EQ(line->field("image"), "fake\\ngame\\x01");
  EXPECT_EQ(line->line.find('\n'), std::string::npos);
  EXPECT_EQ(client_of(peer.pid())->peer->process->image_name, "fake\ngame\x01");
}

TEST_F(Listener, PeersWithoutOneOwnerAreClosedUnanswered) {
  // From inside the launcher: refused before anything is read.
  {
    UniqueFd own = connect_to_channel();
    const auto line = refusal(0);
    ASSERT_TRUE(line) << logs.dump();
    EXPECT_EQ(line->field("e"), "the connection is from the launcher itself");
    char c;
    EXPECT_EQ(::read(own.get(), &c, 1), 0);
  }
  struct Case {
    std::vector<std::string> options;
    std::string address;  // the peer's address as the refusal names it
    std::size_t holders;  // processes `ss` names for the client end
  } const cases[] = {
      // A peer that forked after creating its socket: two processes hold it. It opens with a
      // request, since only a connection that does is looked into.
      {{"--fork-holder", "--send=" + kHello}, "127.0.0.1", 2},
      // Bound to another loopback address: its end is not 127.0.0.1:port.
      {{"--bind=127.0.0.2"}, "127.0.0.2", 1},
  };
  std::size_t n = 1;
  for (const auto& c : cases) {
    // Reading nothing, so that the launcher's close leaves its end half-open, not reset.
    auto options = c.options;
    options.push_back("--no-read");
    Peer peer(options);
    const auto line = refusal(n++);
    ASSERT_TRUE(line) << c.options[0] << logs.dump();
    const std::string from = line->field("peer").value_or("");
    ASSERT_TRUE(from.starts_with(c.address + ":")) << from;
    EXPECT_EQ(line->field("e"),
              "no process owns the connecting port " + from.substr(c.address.size() + 1));
    // The oracle agrees on who holds that end.
    std::vector<int> holders;
    for (const auto& row : ss_holders()) {
      if (std::find(row.begin(), row.end(), peer.pid()) != row.end()) holders = row;
    }
    EXPECT_EQ(holders.size(), c.holders) << c.options[0];
    EXPECT_EQ(attached(), 0u);
  }
  EXPECT_TRUE(eventually([&] {
    return summed("from the launcher itself") == 1 &&
           summed("its program could not be identified") == 2;
  })) << logs.dump();
  Peer reading({"--fork-holder", "--send=" + kHello});
  EXPECT_EQ(reading.wait_exit(), 0);  // end of stream, and no reply
  EXPECT_TRUE(reading.lines().empty());
  EXPECT_TRUE(app.payloads("peers-changed").empty());
}

TEST_F(Listener, SixteenConnectionsAtMost) {
  // Fifteen granted peers that read and one that never does, its writer stuck on the full
  // connection: none of them may be closed for a newcomer. Each is granted as it comes, since
  // programs without a grant hold twelve places at most.
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 15; ++i) {
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"--send=" + kHello}));
    grant(peers.back()->pid());
  }
  Peer stuck({"--send=" + kHello, "--no-read"});
  ASSERT_TRUE(eventually([&] { return attached() == 16; }, 30s)) << attached();
  auto client = client_of(stuck.pid());
  ASSERT_NE(client, nullptr);
  // One frame longer than the connection can ever hold keeps its writer in the write, which it
  // is in once the connection holds more than the few hundred bytes sent before it.
  ipc::Notification big{"chat/show"};
  big.params.set("conversationId",
                 std::string(orvane::testing::most_bytes_a_connection_holds() + 65536, 'c'));
  ASSERT_TRUE(state->session_registry->notify_client(client->id, big));
  ASSERT_TRUE(eventually([&] {
    return orvane::testing::bytes_on_connections_of(stuck.pid()) > 65536;
  })) << orvane::testing::bytes_on_connections_of(stuck.pid())
      << " bytes on the connection";
  EXPECT_EQ(live(), 16u);

  Peer seventeenth({"--send=" + kHello});
  EXPECT_EQ(seventeenth.wait_exit(), 0);
  EXPECT_TRUE(seventeenth.lines().empty());
  ASSERT_EQ(logs.find("refusing a peer: too many connections open").size(), 1u) << logs.dump();
  EXPECT_TRUE(eventually([&] { return summed("too many connections open") == 1; }));

  // The stuck one overflows its queue and is dropped; its slot is free once its thread and
  // descriptors are gone, and the next peer is served.
  const ipc::Notification small{"chat/show"};
  while (state->session_registry->notify_client(client->id, small)) {
  }
  client.reset();
  EXPECT_TRUE(eventually([&] { return live() == 15; }, 20s));
  Peer next({"--send=" + kHello});
  ASSERT_TRUE(next.wait_lines(1));
  EXPECT_EQ(attached(), 16u);
  EXPECT_EQ(logs.find("refusing a peer: too many connections open").size(), 1u);
}

TEST_F(Listener, ADroppedPeerHoldsItsSlotUntilItsConnectionIsShut) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 15; ++i) {
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"--send=" + kHello}));
    grant(peers.back()->pid());
  }
  ASSERT_TRUE(eventually([&] { return attached() == 15; }, 30s));
  // The sixteenth floods requests and reads nothing: its replies fill the connection and its
  // queue, which ends its reader and drops it, while its writer is still stuck in a write until
  // the connection is shut down, at most half a second later.
  TempDir dir;
  std::string flood;
  for (int i = 0; i < 200; ++i) {
    flood += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" +
             std::string(60000, 'm') + "\"}\n";
  }
  orvane::testing::write_file(dir / "flood", flood);
  Peer stuck({"--send-file=" + (dir / "flood").string(), "--no-read"});
  ASSERT_TRUE(connected(stuck.pid())) << logs.dump();
  ASSERT_TRUE(eventually([&] { return !logs.find("ipc channel closed").empty(); }, 30s));
  Peer seventeenth({"--send=" + kHello});

  // The record index of the first line that answers `match`, once it is there.
  auto index_of = [&](auto match) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    eventually(
        [&] {
          const auto records = logs.records();
          for (std::size_t i = 0; i < records.size() && !at; ++i) {
            if (match(records[i])) at = i;
          }
          return at.has_value();
        },
        20s);
    return at;
  };
  const std::string stuck_id = [&] {
    const auto records = logs.records();
    bool seen = false;
    for (const auto& r : records) {
      seen = seen || (r.message == "peer connected to the session channel" &&
                      r.field("pid") == std::to_string(stuck.pid()));
      if (seen && r.message == "ipc channel attached") return r.field("client").value_or("");
    }
    return std::string();
  }();
  const auto writer_ended = index_of([&](const orvane::testing::CapturedRecord& r) {
    return r.message == "ipc writer thread ended" && r.field("client") == stuck_id;
  });
  ASSERT_TRUE(writer_ended) << logs.dump();
  const auto taken = index_of([&](const orvane::testing::CapturedRecord& r) {
    return r.message == "refusing a peer: too many connections open" ||
           (r.message == "peer connected to the session channel" &&
            r.field("pid") == std::to_string(seventeenth.pid()));
  });
  ASSERT_TRUE(taken) << logs.dump();
  if (logs.records()[*taken].message == "peer connected to the session channel") {
    // Served only once the dropped peer's writer had let go of its connection.
    EXPECT_GT(*taken, *writer_ended) << logs.dump();
    EXPECT_TRUE(seventeenth.wait_lines(1));
  } else {
    // Refused while that writer still held it.
    EXPECT_LT(*taken, *writer_ended) << logs.dump();
    EXPECT_EQ(seventeenth.wait_exit(), 0);
  }
}

TEST_F(Listener, SwitchingOffEndsEverySession) {
  EXPECT_EQ(command("get_session_channel"),
            R"({"enabled":true,"address":"127.0.0.1:23100","error":null})");
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i)
    peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"--send=" + kHello}));
  for (auto& p : peers) ASSERT_TRUE(p->wait_lines(1));
  // And one that has not asked anything yet, and may take its time.
  state->channel_services.first_frame_limit = 10min;
  Peer waiting({});
  ASSERT_TRUE(eventually([&] { return live() == 4; })) << live();
  EXPECT_EQ(command("set_session_channel", R"({"enabled":false})"),
            R"({"enabled":false,"address":null,"error":null})");
  EXPECT_EQ(waiting.wait_exit(), 0);  // closed, unanswered
  EXPECT_TRUE(waiting.lines().empty());
  for (auto& p : peers) {
    EXPECT_EQ(p->wait_exit(), 0);  // end of stream after the notice
    const auto lines = p->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], kEnded);
  }
  const auto closed = logs.find("session channel closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].field("peers"), "3");
  EXPECT_FALSE(orvane::core::load_settings().session_channel_enabled);

  // Each arrival, the close and each departure were told; off while off tells and logs nothing.
  ASSERT_TRUE(app.wait_for("peers-changed", 7));
  const auto events = app.payloads("peers-changed").size();
  EXPECT_EQ(command("set_session_channel", R"({"enabled":false})"),
            R"({"enabled":false,"address":null,"error":null})");
  EXPECT_EQ(app.payloads("peers-changed").size(), events);
  EXPECT_EQ(logs.find("session channel closed").size(), 1u);
}

// A switch whose choice could not be saved changes nothing: the channel goes on as it was, and
// no later save writes the choice the page was told was not taken.
TEST_F(Listener, ASwitchWhoseSaveFailedLeavesTheChannelAsItWas) {
  // settings.json cannot be replaced while a folder stands at its name.
  const auto settings_file = orvane::core::resolve_settings_path();
  std::filesystem::remove(settings_file);
  orvane::testing::write_file(settings_file / "in-the-way", "x");
  command("set_session_channel", R"({"enabled":false})");
  EXPECT_TRUE(state->settings.lock()->session_channel_enabled);
  EXPECT_EQ(command("get_session_channel"),
            R"({"enabled":true,"address":"127.0.0.1:23100","error":null})");
}

TEST_F(Listener, FiftyTogglesLeaveNothingBehind) {
  EXPECT_TRUE(ipc::start_session_channel(app));  // already listening: nothing new
  // One round first, so the runtime has started the threads it keeps.
  command("set_session_channel", R"({"enabled":false})");
  command("set_session_channel", R"({"enabled":true})");
  const auto threads = count_entries("/proc/self/task");
  const auto fds = count_entries("/proc/self/fd");
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(command("set_session_channel", R"({"enabled":false})"),
              R"({"enabled":false,"address":null,"error":null})")
        << i;
    ASSERT_EQ(command("set_session_channel", R"({"enabled":true})"),
              R"({"enabled":true,"address":"127.0.0.1:23100","error":null})")
        << i;
  }
  // A stopped accept thread may take a moment to be gone once it has let go of its socket.
  EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == threads; }, 10s))
      << count_entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
  Peer peer({"--send=" + kHello});
  EXPECT_TRUE(peer.wait_lines(1));
}

TEST_F(Listener, FailuresToTakeAPeerDoNotEndTheLoop) {
  // The accept failures logged with this error text.
  auto accept_failures = [&](std::string_view error) {
    std::size_t n = 0;
    for (const auto& r : logs.find("session channel accept failed; retrying")) {
      n += r.field("error") == error ? 1 : 0;
    }
    return n;
  };
  // Out of descriptors: a peer connects a second from now, while this process may open none
  // more. Either accept fails for want of a descriptor and is tried again, or, when it was
  // already waiting with a number taken before the limit, the peer is taken but cannot be
  // identified and is refused.
  Peer first({"--send=" + kHello}, {"sh", "-c", "sleep 1; exec \"$0\" \"$@\""});
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(count_entries("/proc/self/fd") + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> fillers;  // every free number below the limit taken
  for (int fd; (fd = ::dup(2)) >= 0;) fillers.emplace_back(fd);
  const bool short_of_descriptors = eventually(
      [&] {
        return accept_failures("Too many open files") > 0 ||
               !logs.find("could not read the kernel's TCP table").empty();
      },
      20s);
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(short_of_descriptors) << logs.dump();
  if (logs.find("refusing a peer").empty()) {
    EXPECT_TRUE(first.wait_lines(1)) << logs.dump();  // taken once there were descriptors again
  } else {
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_TRUE(first.lines().empty());
  }

  // An accept that fails at once (the listener made non-blocking fails with EAGAIN while no one
  // is connecting) is tried again, and the next peers are served.
  {
    std::lock_guard a(state->session_channel.listener_mutex);
    const int fd = state->session_channel.listener->fd.get();
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  }
  Peer second({"--send=" + kHello});  // taken by the accept already waiting
  ASSERT_TRUE(second.wait_lines(1)) << logs.dump();
  ASSERT_TRUE(
      eventually([&] { return accept_failures("Resource temporarily unavailable") > 0; }, 20s));
  Peer third({"--send=" + kHello});
  ASSERT_TRUE(third.wait_lines(1)) << logs.dump();
  EXPECT_TRUE(logs.find("session channel accept failed; no longer listening").empty());
  EXPECT_EQ(command("get_session_channel"),
            R"({"enabled":true,"address":"127.0.0.1:23100","error":null})");
}

TEST_F(Listener, AListenerThatBreaksSaysSo) {
  // Shut down from under the accept loop without being switched off: accepting fails for good.
  {
    std::lock_guard a(state->session_channel.listener_mutex);
    ASSERT_EQ(::shutdown(state->session_channel.listener->fd.get(), SHUT_RDWR), 0);
  }
  ASSERT_TRUE(eventually(
      [&] { return !logs.find("session channel accept failed; no longer listening").empty(); },
      20s));
  EXPECT_EQ(
      command("get_session_channel"),
      R"({"enabled":true,"address":null,"error":"the session channel stopped listening: Invalid argument"})");
  // Switching it on listens again and clears the error.
  EXPECT_EQ(command("set_session_channel", R"({"enabled":true})"),
            R"({"enabled":true,"address":"127.0.0.1:23100","error":null})");
  Peer peer({"--send=" + kHello});
  EXPECT_TRUE(peer.wait_lines(1));
}

TEST_F(Listener, PortHeldByAnotherProcess) {
  ipc::close_session_channel(app);
  process::Command holder{{"python3", "-c",
                           "import socket, time\n"
                           "s = socket.socket()\n"
                           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                           "s.bind(('127.0.0.1', 23100))\n"
                           "s.listen()\n"
                           "time.sleep(60)\n"},
                          {}};
  const pid_t pid = process::spawn(holder).value();
  ASSERT_TRUE(eventually([] {
    auto out = process::run({"ss", "-tlnH", "sport = :23100"});
    return out && !out->out.empty();
  }));
  const std::string error = "could not listen on 127.0.0.1:23100: Address already in use";
  EXPECT_EQ(command("set_session_channel", R"({"enabled":true})"),
            "error " + json::to_compact(json::Value(error)));
  EXPECT_EQ(command("get_session_channel"),
            R"({"enabled":true,"address":null,"error":")" + error + "\"}");
  EXPECT_TRUE(orvane::core::load_settings().session_channel_enabled);
  ASSERT_EQ(logs.find("the session channel is not available").size(), 1u);

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(command("set_session_channel", R"({"enabled":true})"),
            R"({"enabled":true,"address":"127.0.0.1:23100","error":null})");
}

std::string request_line(int id, std::string_view method, std::string_view params = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         "\"" + (params.empty() ? "" : ",\"params\":" + std::string(params)) + "}";
}

TEST_F(Listener, WhatAWebPageCanSendIsClosedUnserved) {
  sign_in();
  // What a page's fetch, form or WebSocket sends to the loopback port: requests whose bodies
  // hold frames that would open a chat or ask for access.
  const std::string chat = request_line(7, "chat/open", R"({"userId":"42"})");
  const std::string ask =
      request_line(8, "session/requestAccess", R"({"purpose":"p","client":{"name":"Unity"}})");
  const std::string body = "\n" + chat + "\n" + ask + "\n";
  const std::string headers =
      "Host: 127.0.0.1:23100\r\nOrigin: http://page.example\r\n"
      "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> replies;  // what the peer gets before the channel closes
  } const cases[] = {
      {"a request line", "POST / HTTP/1.1\r\n" + headers + body, {}},
      {"headers alone", headers + body, {}},
      {"a WebSocket upgrade",
       "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:23100\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
       "Sec-WebSocket-Version: 13\r\nOrigin: http://page.example\r\n\r\n" +
           chat + "\n",
       {}},
      {"a blank line, then a frame", "\r\n" + chat + "\n", {}},
      {"a request line after a frame",
       kHello + "\nGET / HTTP/1.1\r\n" + chat + "\n",
       {R"({"jsonrpc":"2.0","id":1,"result":{"methods":["session/hello","session/getToken","session/requestAccess","kiv/projectStatus","kiv/checkUpdates","chat/open"],"protocol":"1.7.0"}})"}},
      {"a header after a frame",
       kHello + "\nX-Requested-With: fetch\r\n" + ask + "\n",
       {R"({"jsonrpc":"2.0","id":1,"result":{"methods":["session/hello","session/getToken","session/requestAccess","kiv/projectStatus","kiv/checkUpdates","chat/open"],"protocol":"1.7.0"}})"}},
  };
  TempDir dir;
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = dir / ("script-" + std::to_string(n++));
    orvane::testing::write_file(script, c.bytes);
    Peer peer({"--send-file=" + script.string()});
    EXPECT_EQ(peer.wait_exit(), 0);  // the launcher ended the connection
    EXPECT_EQ(peer.lines(), c.replies);
  }
  EXPECT_TRUE(app.payloads("chat-open").empty());
  EXPECT_TRUE(app.payloads("peer-access-request").empty());
  EXPECT_TRUE(app.notifications().empty());
  // Those that did not open with a request were closed before anything was looked up about
  // their program; the others were identified and attached first.
  std::size_t unopened = 0;
  for (const auto& r : logs.find("closing a peer before it was identified"))
    unopened += r.field("why") == "did not open with a request" ? 1 : 0;
  EXPECT_EQ(unopened, 4u);
  EXPECT_EQ(logs.find("peer connected to the session channel").size(), 2u);
  EXPECT_EQ(logs.find("ipc channel attached").size(), 2u);
  EXPECT_EQ(logs.find("ipc peer sent an HTTP line; closing the channel").size(), 2u);
  ASSERT_TRUE(eventually([&] {
    return summed("did not open with a request") == 4 && summed("sent an HTTP line") == 2;
  })) << logs.dump();
  // The first closing of an interval names its program.
  EXPECT_NE(logs.find(kSummary)[0].field("programs")->find("orvane-fake-game: "),
            std::string::npos);
}

TEST_F(Listener, APeerThatSendsNoRequestInTimeIsClosed) {
  state->channel_services.first_frame_limit = 1s;
  Peer quick({"--send=" + kHello});
  ASSERT_TRUE(quick.wait_lines(1));
  TempDir dir;
  orvane::testing::write_file(dir / "half", R"({"jsonrpc":"2.0","id":1,)");
  Peer silent({});
  Peer slow({"--send-file=" + (dir / "half").string()});
  EXPECT_EQ(silent.wait_exit(), 0);
  EXPECT_EQ(slow.wait_exit(), 0);
  EXPECT_TRUE(silent.lines().empty());
  EXPECT_TRUE(slow.lines().empty());
  EXPECT_TRUE(eventually([&] { return summed("sent no request in time") == 2; })) << logs.dump();
  // The peer that asked in time keeps its channel, quiet since.
  EXPECT_NE(client_of(quick.pid()), nullptr);
  EXPECT_EQ(attached(), 1u);
}

// Forks PROCS copies of itself that each open CONNS connections to the channel, sending SEND on
// each (when not empty), as the user UID (when not 0); with RECONNECT each opens a new one
// whenever the launcher closes one, and with ACTIVE each sends SEND again whenever an answer
// comes, so that a request is always under way; with DETACH each copy leaves its parent first,
// as a daemon does (forked once more, the middle one ending), and runs on until the first one
// ends. Prints "ready" once every connection is open.
const char* const kFloodScript = R"(
import ctypes, os, select, signal, socket, sys, time
procs, conns, send, reconnect, uid, active, detach = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1', int(sys.argv[5]), sys.argv[6] == '1', sys.argv[7] == '1'
libc = ctypes.CDLL(None)
ready_r, ready_w = os.pipe()
life_r, life_w = os.pipe()  # at its end once the first one is gone
parent = os.getpid()

def connect():
    while True:
        try:
            s = socket.create_connection(('127.0.0.1', 23100))
            if send:
                s.sendall(send.encode() + b'\n')
            return s
        except OSError:
            time.sleep(0.01)

for _ in range(procs):
    child = os.fork()
    if child == 0:
        os.close(life_w)
        if uid:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
        if detach:
            if os.fork() != 0:
                os._exit(0)
        else:
            libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG, after the change of user that clears it
            if os.getppid() != parent:
                os._exit(0)
        held = [connect() for _ in range(conns)]
        os.write(ready_w, b'.')
        while True:
            ready = select.select([life_r] + (held if reconnect or active else []), [], [])[0]
            if life_r in ready:
                os._exit(0)
            for s in ready:
                try:
                    got = s.recv(65536)
                except OSError:
                    got = b''
                if not got:
                    i = held.index(s)
                    s.close()
                    if reconnect:
                        held[i] = connect()
                    else:
                        held.pop(i)
                elif active:
                    try:
                        s.sendall(send.encode() + b'\n')
                    except OSError:
                        pass
    if detach:
        os.waitpid(child, 0)
got = 0
while got < procs:
    got += len(os.read(ready_r, 64))
print('ready', flush=True)
time.sleep(600)
)";

struct Flood {
  int forks = 1;
  int connections = 1;  // of each fork
  std::string send;
  bool reconnect = false;
  bool active = false;
  int uid = 0;
  bool detach = false;
  // Another copy of the interpreter is another program.
  std::string interpreter = "/usr/bin/python3";
};

// A flood of FORKS copies of one program with CONNECTIONS connections each.
std::unique_ptr<orvane::testing::BackgroundProcess> flood(const Flood& f) {
  return std::make_unique<orvane::testing::BackgroundProcess>(
      std::vector<std::string>{f.interpreter, "-c", kFloodScript, std::to_string(f.forks),
                               std::to_string(f.connections), f.send, f.reconnect ? "1" : "0",
                               std::to_string(f.uid), f.active ? "1" : "0", f.detach ? "1" : "0"});
}

// A copy of an executable in `dir`: a program apart from every other.
std::string program_copy(const std::filesystem::path& dir, const std::string& name,
                         const std::filesystem::path& of = "/usr/bin/python3") {
  const auto copy = dir / name;
  std::filesystem::copy_file(of, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy.string();
}

// The program a process runs, as the share of places counts it: its executable file and user.
std::tuple<dev_t, ino_t, uid_t> executable_of(pid_t pid) {
  struct stat exe {};
  struct stat dir {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &exe), 0) << pid;
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &dir), 0) << pid;
  return {exe.st_dev, exe.st_ino, dir.st_uid};
}

// Why connections were turned away or closed, as the summary lines count them.
const std::vector<std::string> kTurnedAway = {
    "closed for a newcomer before its first request", "too many connections open",
    "too many connections from one program", "another user's connection",
    "closed to make a place for a newcomer"};

TEST_F(Listener, FloodsLeaveAGameServedAndGrantedPeersAttached) {
  // Connections that send nothing are not closed for taking their time here.
  state->channel_services.first_frame_limit = 10min;
  // A granted program that said hello and stays quiet through every flood.
  Peer editor({"--send=" + kHello});
  ASSERT_TRUE(editor.wait_lines(1));
  grant(editor.pid());
  const auto editor_client = client_of(editor.pid());
  ASSERT_NE(editor_client, nullptr);
  auto turned_away = [&] {
    std::size_t n = 0;
    for (const auto& reason : kTurnedAway) n += summed(reason);
    return n;
  };
  struct Row {
    const char* name;
    int forks;
    int connections;  // of each fork
    bool hello;
    bool reconnect;
    bool other_user;
    std::size_t live;  // connections left once the flood has settled, the editor's included
    bool detach = false;
  } const rows[] = {
      // Waiting for their opening request, a few at a time.
      {"one program holding thirty silent connections", 1, 30, false, false, false, 9},
      {"a program's forks, silent", 5, 4, false, false, false, 9},
      // One program, whose forks count with it: four places.
      {"a program's forks that said hello and went quiet", 4, 4, true, false, false, 5},
      {"a program's forks that reconnect without sending anything", 20, 1, false, true, false, 9},
      {"programs of another user that say hello", 4, 4, true, false, true, 1},
      // Copies that left their parents are still copies of one program.
      {"a program's copies that left their parents and said hello", 14, 1, true, false, false, 5,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.other_user && !real_root()) {
      std::cout << "[  SKIPPED ] " << row.name << ": only root can run programs as another user\n";
      continue;
    }
    ASSERT_TRUE(eventually([&] { return live() == 1; })) << live();
    const std::size_t before = turned_away();
    auto programs = flood({.forks = row.forks,
                           .connections = row.connections,
                           .send = row.hello ? kHello : "",
                           .reconnect = row.reconnect,
                           .uid = row.other_user ? 65534 : 0,
                           .detach = row.detach});
    ASSERT_EQ(programs->first_line(60s), "ready");
    // Settled: every connection made has been taken or turned away.
    const std::size_t made = static_cast<std::size_t>(row.forks * row.connections);
    EXPECT_TRUE(eventually(
        [&] { return live() == row.live && turned_away() - before >= made - (row.live - 1); }, 60s))
        << live() << logs.dump();

    Peer game({"--send=" + kHello});
    EXPECT_TRUE(game.wait_lines(1)) << logs.dump();
    EXPECT_EQ(state->session_registry->find_client(editor_client->id), editor_client);
  }
}

// A program that waits for a file before it connects, started as `started` says.
enum class Started { no, itself, its_parent, through_anti_cheat };

class StartedPeer {
 public:
  StartedPeer(orvane::AppState& state, const std::filesystem::path& go, Started started)
      : state_(state),
        peer_({"--send=" + kHello},
              {"sh", "-c",
               "while [ ! -e \"$0\" ]; do sleep 0.05; done; " +
                   std::string(started == Started::its_parent ? "\"$@\"; exit $?" : "exec \"$@\""),
               go.string()}) {
    if (started == Started::itself || started == Started::its_parent)
      state_.started_games.add(peer_.pid(), "game");
    if (started == Started::through_anti_cheat) {
      // Expected under its image name for longer than the test runs.
      state_.eac_handoffs.expect_handoff(
          1, std::filesystem::canonical(ORVANE_FAKE_GAME).filename().string(), "game");
    }
    orvane::testing::write_file(go, "");
  }
  ~StartedPeer() { state_.started_games.remove(peer_.pid()); }
  Peer& peer() { return peer_; }

 private:
  orvane::AppState& state_;
  Peer peer_;
};

TEST_F(Listener, AFloodOfActiveConnectionsLeavesPlacesForAGameAndAnotherProgram) {
  sign_in();
  state->channel_services.first_frame_limit = 10min;
  struct Row {
    const char* name;
    int programs;     // flood programs, each started on its own
    int forks;        // copies of itself each forks
    int connections;  // of each copy, every one with a request always under way
  } const rows[] = {
      {"one program's forks", 1, 8, 4},
      {"several programs", 6, 1, 4},
      {"several programs' forks", 4, 3, 2},
  };
  TempDir dir;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(eventually([&] { return live() == 0; })) << live();
    // A program that said hello before the flood and stays quiet.
    Peer quiet({"--send=" + kHello});
    ASSERT_TRUE(quiet.wait_lines(1));
    const auto quiet_client = client_of(quiet.pid());
    ASSERT_NE(quiet_client, nullptr);

    const std::size_t refused =
        summed("too many connections from one program") + summed("too many connections open");
    std::vector<std::unique_ptr<orvane::testing::BackgroundProcess>> floods;
    for (int p = 0; p < row.programs; ++p) {
      floods.push_back(
          flood({.forks = row.forks,
                 .connections = row.connections,
                 .send = kHello,
                 .reconnect = true,
                 .active = true,
                 .interpreter = program_copy(dir.path(), "python-" + std::to_string(n++))}));
      ASSERT_EQ(floods.back()->first_line(60s), "ready");
    }
    // The flood has been turned away again and again.
    auto turned_away = [&] {
      return summed("too many connections from one program") + summed("too many connections open") -
             refused;
    };
    ASSERT_TRUE(eventually([&] { return turned_away() >= 20; }, 60s)) << logs.dump();

    // A game the launcher started, and another program that comes after the flood.
    StartedPeer game(*state, dir / std::to_string(n++), Started::itself);
    EXPECT_TRUE(game.peer().wait_lines(1)) << logs.dump();
    Peer late({"--send=" + kHello}, {},
              program_copy(dir.path(), "late-" + std::to_string(n++), ORVANE_FAKE_GAME));
    EXPECT_TRUE(late.wait_lines(1)) << logs.dump();

    const std::size_t after = turned_away();
    ASSERT_TRUE(eventually([&] { return turned_away() >= after + 40; }, 60s)) << logs.dump();
    EXPECT_EQ(state->session_registry->find_client(quiet_client->id), quiet_client);
    EXPECT_NE(client_of(late.pid()), nullptr);
    EXPECT_NE(client_of(game.peer().pid()), nullptr);
    // Those neither started by the launcher nor granted hold twelve places at most, and no
    // program more than four of them.
    std::map<std::tuple<dev_t, ino_t, uid_t>, std::size_t> held;
    std::size_t ordinary = 0;
    for (const auto& c : state->session_registry->list_clients()) {
      if (!c->peer || !c->peer->process || c->peer->process->pid == game.peer().pid()) continue;
      ++held[executable_of(c->peer->process->pid)];
      ++ordinary;
    }
    for (const auto& [program, places] : held) EXPECT_LE(places, 4u) << std::get<1>(program);
    EXPECT_LE(ordinary, 12u);
    floods.clear();
    ::kill(quiet.pid(), SIGKILL);
    ::kill(late.pid(), SIGKILL);
    ::kill(game.peer().pid(), SIGKILL);
  }
}

TEST_F(Listener, WhenEveryPlaceIsTakenAStartedGameKeepsItsOwn) {
  state->channel_services.first_frame_limit = 10min;
  const Started rows[] = {Started::itself, Started::its_parent, Started::through_anti_cheat};
  const char* const names[] = {"a game the launcher started", "a program a started game started",
                               "the game an anti-cheat launcher hands over to"};
  TempDir dir;
  int n = 0;
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(names[r]);
    ASSERT_TRUE(eventually([&] { return live() == 0; })) << live();
    StartedPeer first(*state, dir / ("first-" + std::to_string(r)), rows[r]);
    ASSERT_TRUE(first.peer().wait_lines(1)) << logs.dump();
    // Its program is the shell's child in one row: the one client there is.
    ASSERT_EQ(attached(), 1u);
    const auto first_client = state->session_registry->list_clients().at(0);
    // Three granted programs, quiet.
    std::vector<std::unique_ptr<Peer>> granted;
    for (int i = 0; i < 3; ++i) {
      granted.push_back(std::make_unique<Peer>(std::vector<std::string>{"--send=" + kHello}));
      ASSERT_TRUE(granted.back()->wait_lines(1));
      grant(granted.back()->pid());
    }
    // Three programs at their limit that keep asking and reconnecting fill the other places:
    // turned away by their own limit, they take no place from anyone.
    const std::size_t own_limit = summed("too many connections from one program");
    const std::size_t closed = summed("closed to make a place for a newcomer");
    std::vector<std::unique_ptr<orvane::testing::BackgroundProcess>> floods;
    for (int p = 0; p < 3; ++p) {
      floods.push_back(
          flood({.forks = 2,
                 .connections = 3,
                 .send = kHello,
                 .reconnect = true,
                 .active = true,
                 .interpreter = program_copy(dir.path(), "python-" + std::to_string(n++))}));
      ASSERT_EQ(floods.back()->first_line(60s), "ready");
    }
    ASSERT_TRUE(eventually([&] { return attached() == 16; }, 60s)) << attached();
    ASSERT_TRUE(eventually(
        [&] { return summed("too many connections from one program") >= own_limit + 20; }, 60s))
        << logs.dump();
    EXPECT_EQ(summed("closed to make a place for a newcomer"), closed);

    // A second game takes a place from one of them, never from the first game or the granted.
    StartedPeer second(*state, dir / ("second-" + std::to_string(r)), Started::itself);
    EXPECT_TRUE(second.peer().wait_lines(1)) << logs.dump();
    EXPECT_TRUE(
        eventually([&] { return summed("closed to make a place for a newcomer") >= closed + 1; }));
    EXPECT_EQ(state->session_registry->find_client(first_client->id), first_client);
    for (auto& g : granted) EXPECT_NE(client_of(g->pid()), nullptr);
    floods.clear();
    ::kill(first_client->peer->process->pid, SIGKILL);
    ::kill(second.peer().pid(), SIGKILL);
    ::kill(first.peer().pid(), SIGKILL);
  }
}

TEST_F(Listener, ProgramsOfAnotherSessionAreAdmittedAndPrompted) {
  sign_in();
  const std::string ask = request_line(1, "session/requestAccess");
  // Answers each prompt as it comes, and tells what the peer got.
  auto prompted = [&](Peer& peer, std::size_t count) {
    const auto line = connected(peer.pid());
    EXPECT_TRUE(line) << logs.dump();
    if (line) {
      EXPECT_EQ(line->field("same_session"), "true");
    }
    if (!app.wait_for("peer-access-request", count)) return std::string("no prompt");
    const auto id = json::parse(app.payloads("peer-access-request").back())
                        .value()
                        .find("requestId")
                        ->as_uint();
    EXPECT_TRUE(ipc::decide_access_request(*state, id, ipc::AccessDecision::deny));
    return peer.wait_lines(1) ? peer.lines()[0] : std::string("no answer");
  };
  const std::string declined =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":1006,"message":"access was declined in the launcher"}})";

  std::size_t prompts = 0;
  // A program started in a session of its own (from another terminal, say).
  Peer apart({"--send=" + ask}, {"setsid"});
  EXPECT_EQ(prompted(apart, ++prompts), declined);

  // A program in a login session of its own, as one started after logging in again: a process
  // that sets its login user is given a new login session by the kernel (/proc/<pid>/sessionid).
  if (const auto why = why_no_new_login_session()) {
    std::cout << "[  SKIPPED ] a program in a login session of its own: " << *why << "\n";
  } else {
    Peer logged_in({"--send=" + ask},
                   {"sh", "-c", std::string(kNewLoginSession) + " && exec \"$0\" \"$@\""});
    EXPECT_EQ(prompted(logged_in, ++prompts), declined);
  }

  // The launcher in a session of its own (as after it restarted itself), the program in the one
  // the launcher had: the program waits for a file before it connects.
  TempDir dir;
  const auto go = dir / "go";
  Peer left_behind(
      {"--send=" + ask},
      {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; exec \"$@\"", go.string()});
  if (::setsid() < 0)
    GTEST_SKIP() << "this process leads its process group: " << std::strerror(errno);
  orvane::testing::write_file(go, "");
  EXPECT_EQ(prompted(left_behind, ++prompts), declined);
}

}  // namespace
