// Peer identity against the real kernel socket table and /proc, and the admission policy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "orvane-ipc/identity/identify_peer.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "orvane-ipc/identity/process_tree.hpp"
#include "orvane-ipc/identity/program_key.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/serialize.hpp"
#include "support/background_process.hpp"
#include "support/eventually.hpp"

namespace {

namespace ipc = orvane::ipc;
using orvane::platform::fs::UniqueFd;
using namespace std::chrono_literals;

// A program that forks a copy of itself, which forks another, starts a second program and
// leaves a third copy behind as a daemon does (forked twice, the middle one ending at once),
// which runs until the first ends; the first prints the five pids.
const char* const kTreeScript = R"(
import ctypes, os, signal, time
libc = ctypes.CDLL(None)
r, w = os.pipe()
life_r, life_w = os.pipe()
if os.fork() == 0:
    libc.prctl(1, signal.SIGKILL)
    copy = os.fork()
    if copy == 0:
        libc.prctl(1, signal.SIGKILL)
        time.sleep(600)
        os._exit(0)
    other = os.fork()
    if other == 0:
        libc.prctl(1, signal.SIGKILL)
        os.execv('/bin/sleep', ['sleep', '600'])
    found_r, found_w = os.pipe()
    middle = os.fork()
    if middle == 0:
        if os.fork() == 0:
            os.close(life_w)
            os.write(found_w, str(os.getpid()).encode())
            os.read(life_r, 1)
        os._exit(0)
    os.waitpid(middle, 0)
    detached = os.read(found_r, 100).decode()
    os.write(w, ('%d %d %d %s' % (os.getpid(), copy, other, detached)).encode())
    time.sleep(600)
    os._exit(0)
print(os.getpid(), os.read(r, 100).decode(), flush=True)
time.sleep(600)
)";

// Two notions are kept apart here. The tree groups a process with the ancestors it was forked from
// as a copy, while the program key looks at the executable and user, so the daemon leaves the tree
// but remains the same program.
TEST(PeerIdentity, AProgramAndTheCopiesItForksAreOneProgram) {
  orvane::testing::BackgroundProcess tree({"/usr/bin/python3", "-c", kTreeScript});
  // The script prints its line only after the pids have come back through its pipes, so once it is
  // read all the processes exist.
  const auto line = tree.first_line(std::chrono::seconds(60));
  ASSERT_TRUE(line);
  std::istringstream pids(*line);
  std::int32_t parent = 0, child = 0, copy = 0, other = 0, detached = 0;
  pids >> parent >> child >> copy >> other >> detached;
  // The daemon's pid is read last, and a stream that has failed once reads nothing more, so a
  // positive value here shows that the four before it were read too.
  ASSERT_GT(detached, 0) << *line;
  // The second program runs once its exec is through.
  ASSERT_TRUE(orvane::testing::eventually(
      [&] {
        // With an error code the call returns an empty path instead of throwing, so a link that
        // cannot be read yet simply leads to another try.
        std::error_code e;
        return std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/exe", e)
                   .filename() == "sleep";
      },
      std::chrono::seconds(30)));
  // A pid can be reused once its process is gone, so pid and start time together name one process.
  // Reading the time anew on each call fails at value() if the process has ended.
  const auto start = [](std::int32_t pid) { return ipc::read_process_start_time(pid).value(); };
  const auto root = [&](std::int32_t pid) { return ipc::tree_root(pid, start(pid)); };
  const auto program = [&](std::int32_t pid) { return ipc::program_key(pid, start(pid)); };
  // The trees: the first with the copies it forked; the second program's and the daemon's own.
  const ipc::TreeKey first{parent, start(parent)};
  EXPECT_EQ(root(parent), first);
  EXPECT_EQ(root(child), first);
  // The copy is two forks below the first process, so the search for the root must go on past its
  // immediate parent.
  EXPECT_EQ(root(copy), first);
  // Its parent is a copy of the interpreter, but it now runs another executable, and that ends the
  // climb at itself.
  EXPECT_EQ(root(other), (ipc::TreeKey{other, start(other)}));
  // The middle process has ended, so the daemon has been given a new parent and no chain leads
  // back to the first process.
  EXPECT_EQ(root(detached), (ipc::TreeKey{detached, start(detached)}));
  // The programs: every copy of the interpreter, the daemon's too, is one; the second another.
  for (const auto pid : {child, copy, detached}) EXPECT_EQ(program(pid), program(parent)) << pid;
  EXPECT_NE(program(other), program(parent));
  EXPECT_EQ(program(parent).user, ::geteuid());
  // Two unreadable processes would both have the key with zero device and inode and so compare
  // equal. A real inode shows that the matches above compare actual executables.
  EXPECT_NE(program(parent).inode, 0u);
  // A start time that is not the process's reads nothing of it: the key of no executable.
  EXPECT_EQ(ipc::program_key(parent, start(parent) + 1), (ipc::ProgramKey{0, 0, ::geteuid()}));
  // A process whose parent is the caller is a tree of its own.
  const pid_t forked = ::fork();
  // The forked child must never return into the test framework, or the remaining tests would run
  // twice. It waits here until it is killed.
  if (forked == 0) {
    ::pause();
    ::_exit(0);
  }
  // The child is still a copy of this test program, so the executable alone would join it to the
  // caller's tree; being the caller itself is what stops the climb.
  EXPECT_EQ(root(forked), (ipc::TreeKey{forked, start(forked)}));
  ::kill(forked, SIGKILL);
  ::waitpid(forked, nullptr, 0);
}

// The program name in /proc/<pid>/stat is in parentheses and may itself contain spaces and
// parentheses, so fields can be counted only from the last ")".
TEST(PeerIdentity, StatStartTimeIsReadAfterTheLastParenthesis) {
  // Begins at field 3, the state "S", which puts 1234567 at field 22, the start time.
  const std::string rest = " S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1234567 0 0";
  // Counting from the first ")" would take "b" and "(c)" for two fields and return the 1 that
  // stands two places before the start time.
  EXPECT_EQ(ipc::parse_stat_start_time("42 (a) b (c)" + rest), 1234567u);
  EXPECT_EQ(ipc::parse_stat_start_time("42 (x)\t\t" + rest.substr(1)), 1234567u);
  EXPECT_EQ(ipc::parse_stat_start_time("42 no parenthesis"), std::nullopt);
  // A line that ends before field 22 gives nothing, not zero, so a cut-off read cannot pass for a
  // start time.
  EXPECT_EQ(ipc::parse_stat_start_time("42 (x) S 1 2"), std::nullopt);
  EXPECT_EQ(ipc::read_process_start_time(::getpid()).has_value(), true);
  EXPECT_TRUE(ipc::process_started_at(::getpid(), *ipc::read_process_start_time(::getpid())));
  // The parent's pid, field 4, the same way.
  EXPECT_EQ(ipc::parse_stat_parent("42 (a) b (c) S 7 1"), 7);
  // The state is field 3 and the line stops there, so there is no parent to return.
  EXPECT_EQ(ipc::parse_stat_parent("42 (x) S"), std::nullopt);
  EXPECT_EQ(ipc::read_parent_pid(::getpid()), ::getppid());
}

TEST(PeerIdentity, ProjectPathArgument) {
  using Args = std::vector<std::string>;
  // The option is matched whatever its case, but only as a whole word, so "-projectPathX" does not
  // count. The first occurrence decides: its empty value ends the search, and the "/p" after the
  // second one is not used.
  const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
      {{"unity", "-PROJECTPATH", "/p"}, "/p"},
      {{"unity", "-projectPath"}, std::nullopt},
      {{"-projectPath", "", "-projectPath", "/p"}, std::nullopt},
      {{"-projectPathX", "/p"}, std::nullopt},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(ipc::find_project_path_arg(args), want);
  // The length is given because the text contains NUL bytes, and without it the string would end
  // after "a". The five bytes hold an empty argument between "a" and "b", which is dropped.
  EXPECT_EQ(ipc::split_cmdline(std::string("a\0\0b\0", 5)), (Args{"a", "b"}));
}

TEST(PeerIdentity, JsonFormCarriesStartedAtAsText) {
  ipc::PeerProcess p{7,    1234567,      "",
                     "",   std::nullopt, std::nullopt,
                     true, true,         ipc::SignatureVerdict::unchecked("r")};
  // Empty strings and unset optionals both appear as null. The start time is quoted because
  // readers that hold JSON numbers as doubles are exact only up to 2^53.
  EXPECT_EQ(
      orvane::platform::json::to_compact(ipc::to_json(p)),
      R"({"pid":7,"startedAt":"1234567","imagePath":null,"imageName":null,"signature":{"state":"unchecked","reason":"r"},"commandLine":null,"projectPathFromCommandLine":null,"sameLogonSession":true,"sameUser":true})");
}

// Both ends of each connection belong to this process, so the lookup does find an owner but must
// refuse it.
TEST(PeerIdentity, ConnectionFromThisProcessIsRefused) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the kernel picks a free one. getsockname then writes it
  // back into addr, and this has to happen before the mapped address copies it.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  // A plain IPv4 client, and a dual-stack one (as .NET makes by default) reaching 127.0.0.1
  // through its IPv4-mapped address.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  // Copied as it stands, since both fields hold the port in network byte order.
  mapped.sin6_port = addr.sin_port;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  const std::pair<const sockaddr*, socklen_t> targets[] = {
      {reinterpret_cast<const sockaddr*>(&addr), len},
      {reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped}};
  for (const auto& [target, size] : targets) {
    UniqueFd client(::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The kernel completes the connection into the listener's backlog, so connect returns before
    // accept4 is called and one thread can play both sides.
    ASSERT_EQ(::connect(client.get(), target, size), 0) << target->sa_family;
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    auto pid = ipc::find_peer_pid(accepted.get());
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), "the connection is from the launcher itself") << target->sa_family;
  }
}

TEST(PeerIdentity, AProgramWhoseProcessCannotBeReadIsNotIdentified) {
  // A peer that is not dumpable: a process of its user without the right to trace it cannot
  // list its descriptors. Root may list every process's, so as root the looking side runs as
  // another user. The child tells "<port> <refusal>" through the pipe.
  int report[2];
  // Reading to end of file works only when every copy of the write end is gone, so the descriptors
  // are kept out of any program that is started.
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every normal way out of the child goes through here. _exit skips the exit handlers and
    // buffers copied from the test process and keeps the child from running on into other tests.
    auto say = [&](const std::string& text) {
      static_cast<void>(::write(report[1], text.data(), text.size()));
      ::_exit(0);
    };
    // The groups have to change before the user, because after setuid the process no longer has
    // the right to change them.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      say("skip this user cannot become another one");
    }
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener.get(), 4) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      say("skip no listener");
    }
    // Forked only after listen has succeeded, so the peer's connect cannot arrive too early. It
    // gives up being dumpable before connecting, so the state is in place by the time accept4
    // returns.
    const pid_t peer = ::fork();
    if (peer == 0) {
      ::prctl(PR_SET_DUMPABLE, 0);
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(1);
      // The peer has to stay alive with its socket open during the lookup; otherwise the refusal
      // would only show that no process held the port.
      for (;;) ::pause();
    }
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&from), &from_len);
    // Called before the peer is killed, for the same reason: the port must have a holder that
    // merely cannot be read.
    auto pid = ipc::find_peer_pid(accepted.get());
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
    say(std::to_string(ntohs(from.sin_port)) + " " +
        (pid ? "pid " + std::to_string(*pid) : pid.error()));
  }
  ::close(report[1]);
  std::string text;
  char buf[512];
  // The peer also inherited the write end of the pipe. It is killed and reaped before the child
  // reports, so this loop reaches end of file and does not hang.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  if (text.starts_with("skip")) GTEST_SKIP() << text;
  // The refusal contains spaces too, so only the first one separates it from the port.
  const auto space = text.find(' ');
  ASSERT_NE(space, std::string::npos) << text;
  EXPECT_EQ(text.substr(space + 1),
            "the connecting program could not be identified: no process that the launcher may "
            "read holds port " +
                text.substr(0, space));
}

// Each row passes the check that stopped the row before and fails the next one, so the expected
// texts fix the order of the rules. The first row fails on user and session as well, yet the
// answer is about the launcher itself.
TEST(AdmissionPolicy, FirstRuleDecides) {
  const auto me = static_cast<std::int32_t>(::getpid());
  auto with = [](std::int32_t pid, bool user, bool session, ipc::SignatureVerdict::State st) {
    ipc::PeerProcess p;
    p.pid = pid;
    p.same_user = user;
    p.same_logon_session = session;
    // The reason "why" comes back in parentheses in the refusal for an unsigned program, which
    // shows that the verdict's own text is passed on.
    p.signature = {st, "why"};
    return p;
  };
  using S = ipc::SignatureVerdict::State;
  struct Case {
    ipc::PeerProcess p;
    bool dev;
    // Empty when the peer is admitted. Developer mode lifts the refusal of an unsigned program,
    // while an unchecked signature is admitted even without it.
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {with(me, false, false, S::unchecked), false, "the launcher will not serve itself"},
      {with(me + 1, false, false, S::unchecked), false,
       "the process is not running as the same user as the launcher"},
      {with(me + 1, true, false, S::unchecked), false,
       "the process is in a different logon session from the launcher"},
      {with(me + 1, true, true, S::unsigned_), false,
       "the connecting program is not signed by a verified publisher (why); the launcher only "
       "prompts for signed programs unless developer mode is on"},
      {with(me + 1, true, true, S::unsigned_), true, ""},
      {with(me + 1, true, true, S::unchecked), false, ""},
  };
  for (const auto& c : cases) {
    auto r = ipc::evaluate_peer_policy(c.p, c.dev);
    EXPECT_EQ(r ? std::string() : r.error().message, c.refusal);
    if (!r) {
      // Every refusal in the table has the same code, so a client can tell the reasons apart only
      // by the message.
      EXPECT_EQ(r.error().code, 1007);
    }
  }
}

TEST(AdmissionPolicy, ExpiryAndPaths) {
  orvane::core::AllowedProject e;
  e.added_at = 1000;
  // 2592000 seconds is 30 days of 86400. The entry is expired at exactly that age and still valid
  // one second earlier.
  EXPECT_TRUE(ipc::allowed_project_expired(e, 1000 + 2592000));
  EXPECT_FALSE(ipc::allowed_project_expired(e, 1000 + 2592000 - 1));
  // Backslashes compare equal to slashes and a trailing separator is dropped, but letter case
  // counts, as the next check shows.
  EXPECT_TRUE(ipc::project_paths_equal("C:\\Work\\Proj\\", "C:/Work/Proj"));
  EXPECT_FALSE(ipc::project_paths_equal("/home/a/Proj", "/home/a/proj"));
  // A path of separators alone is trimmed down to nothing, so the root directory compares as an
  // empty text.
  EXPECT_EQ(ipc::normalize_compare_path("///"), "");
}

}  // namespace
