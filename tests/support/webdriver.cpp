/*
 * Starts WebKitWebDriver as a child process and drives a launcher window through its HTTP
 * interface. The constructor picks a port, forks the driver, waits until it answers and opens a
 * session, whose id goes into the path of every later command. All commands pass through
 * request(), which unwraps the answer's "value". The destructor closes the session while the
 * driver still runs, then stops the driver and reaps it.
 */
#include "support/webdriver.hpp"

#include <httplib.h>
#include <glib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::testing {

namespace json = platform::json;

namespace {

// A port no one listens on now: the kernel picks one for a socket that is then closed.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // The port in addr is 0, which asks the kernel to choose; getsockname then tells which one it
  // took. If either call fails the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::string& launcher, const std::vector<std::string>& args) {
  port_ = free_port();
  driver_pid_ = ::fork();
  if (driver_pid_ == 0) {
    const std::string port = "--port=" + std::to_string(port_);
    ::execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", port.c_str(), "--host=127.0.0.1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  httplib::Client probe("127.0.0.1", port_);
  probe.set_connection_timeout(1, 0);
  // Any HTTP answer ends the wait, whatever its status. Without one it gives up after 100 tries
  // with 50 ms between them, about five seconds of pauses, and the session request below then
  // fails.
  for (int i = 0; i < 100 && !probe.Get("/status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The body built here is {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions":
  // {"binary": ..., "args": [...]}}}}.
  json::Value arg_list = json::Value::array();
  for (const auto& a : args) arg_list.push(a);
  json::Value options = json::Value::object();
  options.set("binary", launcher);
  options.set("args", std::move(arg_list));
  json::Value always = json::Value::object();
  always.set("webkitgtk:browserOptions", std::move(options));
  json::Value caps = json::Value::object();
  caps.set("alwaysMatch", std::move(always));
  json::Value body = json::Value::object();
  body.set("capabilities", std::move(caps));
  json::Value created = request("POST", "/session", &body);
  // A constructor that throws runs no destructor: stop the driver here.
  auto stop_driver = [&] {
    ::kill(driver_pid_, SIGTERM);
    ::waitpid(driver_pid_, nullptr, 0);
    driver_pid_ = -1;
  };
  // A refused session also arrives as a value, but one without a sessionId; its text goes into the
  // exception.
  const json::Value* id = created.find("sessionId");
  if (id == nullptr || !id->is_string()) {
    stop_driver();
    throw std::runtime_error("no WebDriver session: " + json::to_compact(created));
  }
  session_ = id->as_string();
}

WebDriverSession::~WebDriverSession() {
  if (!session_.empty()) {
    try {
      request("DELETE", "/session/" + session_, nullptr);
    } catch (...) {
    }
  }
  // A failed fork leaves -1 here, and kill with -1 would signal every process the user may signal.
  if (driver_pid_ > 0) {
    ::kill(driver_pid_, SIGTERM);
    ::waitpid(driver_pid_, nullptr, 0);
  }
}

// Throws when no answer comes or it is not JSON, but does not look at the HTTP status: an error
// the driver reports comes back as an ordinary value. A missing "value" gives null, the same as a
// null result. A POST without a body sends "{}".
json::Value WebDriverSession::request(const std::string& method, const std::string& path, const json::Value* body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(60, 0);
  httplib::Result r = method == "GET"      ? client.Get(path)
                      : method == "DELETE" ? client.Delete(path)
                                           : client.Post(path, body != nullptr ? json::to_compact(*body) : "{}",
                                                         "application/json");
  if (!r) throw std::runtime_error("WebDriver request failed: " + method + " " + path);
  auto parsed = json::parse(r->body);
  if (!parsed) throw std::runtime_error("WebDriver answered no JSON: " + r->body);
  const json::Value* value = parsed->find("value");
  return value != nullptr ? *value : json::Value(nullptr);
}

// An answer that is no string, such as an error object, gives an empty title.
std::string WebDriverSession::title() {
  json::Value v = request("GET", "/session/" + session_ + "/title", nullptr);
  return v.is_string() ? v.as_string() : std::string();
}

json::Value WebDriverSession::window_rect() { return request("GET", "/session/" + session_ + "/window/rect", nullptr); }

json::Value WebDriverSession::set_window_rect(int width, int height) {
  json::Value body = json::Value::object();
  body.set("width", width);
  body.set("height", height);
  return request("POST", "/session/" + session_ + "/window/rect", &body);
}

json::Value WebDriverSession::execute_async(std::string_view script) {
  json::Value body = json::Value::object();
  body.set("script", std::string(script));
  body.set("args", json::Value::array());
  return request("POST", "/session/" + session_ + "/execute/async", &body);
}

json::Value WebDriverSession::execute(std::string_view script) {
  json::Value body = json::Value::object();
  body.set("script", std::string(script));
  body.set("args", json::Value::array());
  return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

// The driver sends the picture as base64 text. The decoded size is passed on explicitly, since PNG
// data contains zero bytes that would cut a C string short.
std::string WebDriverSession::screenshot() {
  const json::Value encoded = request("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!encoded.is_string()) throw std::runtime_error("no screenshot: " + json::to_compact(encoded));
  gsize size = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(encoded.as_string().c_str(), &size), &g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

// The command is quoted as a string, but args_json is pasted in as source and must be a valid
// JavaScript expression. An undefined result becomes null, because JSON drops undefined members
// and "ok" would vanish. A rejected promise is passed to done as well, so the script ends either
// way.
json::Value WebDriverSession::invoke(std::string_view command, std::string_view args_json) {
  const std::string script = "const done = arguments[arguments.length - 1];"
                             "window.__ORVANE__.invoke(" + quoted(command) + ", " + std::string(args_json) + ")"
                             ".then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: e }));";
  return execute_async(script);
}

bool WebDriverSession::save_screenshot(const std::filesystem::path& file) {
  // A frame callback runs before its frame is painted, so the second one proves that the first
  // frame has passed; 300 ms more let the window settle.
  execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  const std::string png = screenshot();
  // A PNG signature alone takes 8 bytes, so nothing this short holds a picture.
  if (png.size() <= 8) return false;
  std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  std::cout << "screenshot: " << file.string() << "\n";
  return true;
}

}  // namespace orvane::testing
