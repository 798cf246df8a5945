// The sandbox's control routes as a person drives them: body-less POSTs from curl, and refusals
// that say why.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sandbox/sandbox_store.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// One raw HTTP/1.1 exchange, exactly as written (no Content-Length unless the text has one).
std::string http_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A failed connect or a short send skips the reading and returns an empty string, which then
  // fails the caller's check on the status line.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the server closes the connection, as no length is parsed. Requests therefore
    // have to carry "Connection: close", or the loop would sit waiting on a connection kept alive.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Sends no Content-Length and no Transfer-Encoding, so the request is answered by the pre-routing
// handler and not by the server's own POST routing.
std::string post(int port, const std::string& target) {
  return http_exchange(port, "POST " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88\r\n"
                                 "Accept: */*\r\nConnection: close\r\n\r\n");
}

// One store serves the whole suite, so the catalogue is built once. What a test publishes stays
// for the tests after it, so none may count on a game's starting version.
class SandboxControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvane::testing::TempDir();
    store_ = new orvane::sandbox::SandboxStore({.root = dir_->path()});
    // The port is whatever follows the last colon: a URL ending in ":40123" gives 40123. The colon
    // after "http" is why the search runs from the end.
    port_ = std::stoi(store_->control_url().substr(store_->control_url().rfind(':') + 1));
  }
  static void TearDownTestSuite() {
    // The store goes first because its files lie under the temporary folder.
    delete store_;
    delete dir_;
  }
  static inline orvane::testing::TempDir* dir_ = nullptr;
  static inline orvane::sandbox::SandboxStore* store_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(SandboxControl, PublishWithoutABodyIsAnsweredAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = post(port_, "/__sandbox/publish?game=sandbox-two&version=2.0.0");
  // The time limit is the real check: a server that read a body until the connection closed would
  // answer late, even if the answer were right.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "it waited for a body";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find(R"("version": "2.0.0")"), std::string::npos) << answer;
}

TEST_F(SandboxControl, RefusalsSayWhy) {
  struct Case {
    std::string request;
    std::string status;
    std::string text;
  };
  // The cases take different ways to a refusal: a route's own text, an unknown path caught before
  // routing, an unknown GET left to normal routing, and a POST whose Content-Length of 0 sends it
  // through the server's POST routing.
  const Case cases[] = {
      {"POST /__sandbox/publish?game=sandbox-two&version=9.9.9 HTTP/1.1\r\nHost: x\r\nConnection: "
       "close\r\n\r\n",
       "404", "the catalogue has no such game or version"},
      {"POST /__sandbox/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "404",
       "no sandbox route POST /__sandbox/nothing"},
      {"GET /__sandbox/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "404",
       "no sandbox route GET /__sandbox/nothing"},
      {"POST /__sandbox/cdn/hold?after=x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: "
       "close\r\n\r\n",
       "400", "after is a whole number"},
  };
  for (const auto& c : cases) {
    const std::string answer = http_exchange(port_, c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.request << answer;
    // Looks for the text anywhere in the raw answer, headers included, so the newline that the
    // error handler adds does not matter.
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.request << answer;
  }
}

// A sign-in after a sign-out finds the page as the first one did: each attempt's page hands its
// own state back to the launcher.
TEST_F(SandboxControl, ServesTheSignInPageForEverySignIn) {
  const std::string store = store_->store_url();
  const int store_port = std::stoi(store.substr(store.rfind(':') + 1));
  // Two different states against the same store: a page that kept the first one would fail the
  // second round.
  for (const std::string state : {"FirstAttempt1", "SecondAttempt2"}) {
    const std::string answer = http_exchange(
        store_port, "GET /v1/auth/login?client=desktop&state=" + state +
                        "&redirect=ov-launcher%3A%2F%2Fauth&callback=code HTTP/1.1\r\nHost: "
                        "127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Content-Type: text/html"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"ov-launcher://auth?code=fake-login-code&amp;state=" + state + "\""),
              std::string::npos)
        << answer;
  }
}

}  // namespace
