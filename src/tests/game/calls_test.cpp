// Calls, instance joins and chat in game, against the social VR application played by the
// session channel's test peer, started for real through its pipes.
#include "calls/call_link.hpp"
#include "calls/game_notices.hpp"
#include "config/app_config.hpp"
#include "game/process_scan.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "tests/game/game_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::eventually;
using orvane::testing::GameRoad;
using orvane::testing::LogCapture;
using orvane::testing::read_file;

namespace {

const std::string kPellix(orvane::config::kDefaultGameId);

// Instances are real processes that write what they receive to a file, so a test sends a command
// through the launcher and then waits for the matching lines with received().
class Calls : public GameRoad {
 protected:
  // The client installed, its runs recording what they receive in record-<n>.
  void install_client() {
    install_game({profile("play", "Play", quarn::Platform::linux, "bin/game",
                          {"--record=" + (home / "record").string()})},
                 true, kPellix, "PELLIX");
  }
  // Starts one more instance and waits for its channel client.
  void start_instance(const std::string& id = kPellix) {
    // The count is taken before the launch, so the wait ends when one more client has connected,
    // however many there were. A message sent after this returns can reach the new instance.
    const auto before = state->session_registry->list_clients().size();
    const auto [ok, answer] = call("launch_game", R"({"gameId":)" + quoted(id) + R"(,"req":{}})");
    ASSERT_TRUE(ok) << answer;
    ASSERT_NE(answer.find(R"("spawned":true)"), std::string::npos) << answer;
    ASSERT_TRUE(
        eventually([&] { return state->session_registry->list_clients().size() == before + 1; }));
  }
  // The lines the instances received with this method, wherever they came from.
  std::vector<std::string> received(std::string_view method) {
    std::vector<std::string> out;
    // Before an instance has written anything there is no file, which counts as no lines, so
    // callers can poll from the start.
    std::string text = fs::exists(home / "record") ? read_file(home / "record") : "";
    std::size_t at = 0;
    while (at < text.size()) {
      // A last line without a newline is taken up to the end of the text, and the loop then stops.
      const std::size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl - at);
      // The closing quote is part of the search, so a method whose name merely begins with the
      // wanted one doesn't match.
      if (line.find(std::string(R"("method":")") + std::string(method) + "\"") != std::string::npos)
        out.push_back(line);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
};

}  // namespace

TEST_F(Calls, AnAnsweredCallReachesEveryRunningClientOrStartsOne) {
  install_client();
  // Nothing running: the client starts with the call before its channel argument.
  LogCapture logs;
  // The blanks around the id are trimmed, as the argument "--answer-call=123" below shows. The
  // answer tells the two ways apart: "launched" when a client had to be started, "sent" when
  // running ones got the call.
  EXPECT_EQ(call("answer_call", R"({"callId":" 123 "})"),
            (std::pair<bool, std::string>{true, R"("launched")"}));
  EXPECT_EQ(logs.find("launched Pellix to answer a call").size(), 1u);
  std::vector<orvane::game::RunningProcess> running;
  ASSERT_TRUE(eventually([&] {
    running = orvane::game::find_processes_in_dir(game_dir(kPellix));
    return running.size() == 1;
  }));
  const auto argv = command_line(running[0].pid);
  // The program, the call and the channel argument make three at least; the check also keeps the
  // index from the end within range.
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[argv.size() - 2], "--answer-call=123");
  EXPECT_TRUE(argv.back().starts_with("--orvane-launcher-ipc=")) << argv.back();

  // Two instances now, and another game that is not the client.
  start_instance();
  install_game({profile("play", "Play")}, true);
  start_instance("game");
  EXPECT_EQ(call("answer_call", R"({"callId":"123"})"),
            (std::pair<bool, std::string>{true, R"("sent")"}));
  ASSERT_TRUE(eventually([&] { return received("call/answer").size() == 2; })) << logs.dump();
  for (const auto& line : received("call/answer"))
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"call/answer","params":{"callId":"123"}})");
  ASSERT_EQ(logs.find("ipc call/answer").size(), 1u);
  // Three processes run by now, but only the two instances of the client are counted.
  EXPECT_EQ(logs.find("ipc call/answer")[0].field("clients"), "2");

  // A label of blanks is dropped from the message altogether, while " Home " is sent as "Home".
  EXPECT_EQ(call("join_instance", R"({"instanceId":" wrld_1:2 ","label":"   "})"),
            (std::pair<bool, std::string>{true, R"("sent")"}));
  EXPECT_EQ(call("join_instance", R"({"instanceId":"wrld_2","label":" Home "})").second,
            R"("sent")");
  // Two requests to two clients give four lines. Each client receives the requests in order, so
  // the first line must belong to the first request and the last to the second; the two between
  // may come either way round, and so aren't checked.
  ASSERT_TRUE(eventually([&] { return received("instance/join").size() == 4; }));
  const auto joins = received("instance/join");
  EXPECT_EQ(joins[0],
            R"({"jsonrpc":"2.0","method":"instance/join","params":{"instanceId":"wrld_1:2"}})");
  EXPECT_EQ(
      joins[3],
      R"({"jsonrpc":"2.0","method":"instance/join","params":{"instanceId":"wrld_2","label":"Home"}})");

  // Chat goes to every started game, whatever its label.
  const auto shown = orvane::calls::show_chat_in_game(*state, "conv-1", std::nullopt);
  // The outer value says that the request was valid, the inner one that a started game was there
  // to show the chat.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(*shown);
  ASSERT_TRUE(eventually([&] { return received("chat/show").size() == 2; }));
  EXPECT_EQ(received("chat/show")[0],
            R"({"jsonrpc":"2.0","method":"chat/show","params":{"conversationId":"conv-1"}})");
}

// The ids are checked before the sign-in: "12a" and a blank instance id get their own error even
// when signed out, and only a well-formed request is told to sign in.
TEST_F(Calls, RefusedRequests) {
  struct Case {
    const char* command;
    const char* args;
    bool signed_in;
    const char* error;
  } cases[] = {
      {"answer_call", R"({"callId":"12a"})", false, "set callId to a call id"},
      {"answer_call", R"({"callId":"123456789012345678901"})", true, "set callId to a call id"},
      {"answer_call", R"({"callId":"123"})", false, "Sign in to answer a call."},
      {"join_instance", R"({"instanceId":"  "})", false, "set instanceId"},
      {"join_instance", R"({"instanceId":"w"})", false, "Sign in to join a friend."},
      // Signed in, nothing running and nothing installed: the start's own text.
      {"answer_call", R"({"callId":"1"})", true,
       "The game isn't installed. Open its page in the launcher and choose Install."},
  };
  for (const auto& c : cases) {
    // Signing out lasts for one case, since the session is set again at the end of each round; the
    // cases marked as signed in rely on that.
    if (!c.signed_in) sign_out();
    EXPECT_EQ(call(c.command, c.args), (std::pair<bool, std::string>{false, quoted(c.error)}))
        << c.args;
    *state->session.lock() = orvane::auth::Session{
        orvane::auth::kSessionSchema, "tok-1", 1924992000, "player", {}, true};
  }
  EXPECT_EQ(orvane::calls::show_chat_in_game(*state, "c", "u").error(),
            "set conversationId or userId, not both");
  // A conversation id of blanks counts as none given.
  EXPECT_EQ(orvane::calls::show_chat_in_game(*state, " ", std::nullopt).error(),
            "set conversationId or userId");
  // Comparing with false holds only for a result that succeeded, so an error would fail here too.
  EXPECT_EQ(orvane::calls::show_chat_in_game(*state, std::nullopt, "u"), false)
      << "no started game: not an error";
}

// Each link is announced to the page and also kept until the page asks for it, so one that arrives
// before the page listens isn't lost.
TEST_F(Calls, CallLinksWaitForTheInterfaceTheLastOneWinning) {
  LogCapture logs;
  EXPECT_EQ(call("call_take_link", "{}").second, "null");
  orvane::calls::handle_call_link(*state, "5");
  orvane::calls::handle_call_link(*state, "77");
  // Both links are sent as events and each shows the window, but just one is kept: "77" has
  // replaced "5".
  EXPECT_EQ(app.payloads("call-link"), (std::vector<std::string>{R"("5")", R"("77")"}));
  EXPECT_EQ(app.shown.load(), 2);
  EXPECT_EQ(logs.find("call deep link").size(), 2u);
  EXPECT_EQ(call("call_take_link", "{}").second, R"("77")");
  // Taking the link clears it, so the same call can't be answered twice from one link.
  EXPECT_EQ(call("call_take_link", "{}").second, "null");
}
