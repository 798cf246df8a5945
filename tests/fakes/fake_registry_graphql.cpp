/*
 * Answers GraphQL POSTs on a loopback port with answers a test has scripted per operation name,
 * and records the calls. The GraphQlAnswer builders make the response bodies; script() puts them
 * in a queue, and serve() takes from it on the server's threads while the test may call script(),
 * calls() or log_to(). One mutex guards the state they share. The constructor binds, starts the
 * listening thread and waits for it; the destructor stops the server before joining.
 */
#include "fakes/fake_registry_graphql.hpp"

#include <httplib.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "fakes/header_lookup.hpp"
#include "fakes/listen_backlog.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::testing {

namespace {
// The templates below have no quotes around these slots, so string values must pass through here.
std::string quoted(std::string_view s) {
  std::string out;
  platform::json::append_quoted(out, s);
  return out;
}
}  // namespace

// The argument is inserted unescaped and must be valid JSON. Doubled braces in these format
// strings come out as single ones.
GraphQlAnswer GraphQlAnswer::data(std::string data_json) {
  return GraphQlAnswer{200, fmt::format(R"({{"data":{}}})", data_json)};
}

GraphQlAnswer GraphQlAnswer::begin_single(std::string_view id, std::string_view url,
                                          std::string_view headers_json) {
  return data(fmt::format(
      R"({{"kiv":{{"beginPublish":{{"id":{},"upload":{{"kind":"single","url":{},"uploadId":null,"parts":null,"partSize":0,"headers":{}}}}}}}}})",
      quoted(id), quoted(url), headers_json));
}

GraphQlAnswer GraphQlAnswer::begin_multipart(std::string_view id, long long part_size,
                                             std::string_view parts_json,
                                             std::string_view headers_json) {
  return data(fmt::format(
      R"({{"kiv":{{"beginPublish":{{"id":{},"upload":{{"kind":"multipart","url":null,"uploadId":"up-1","parts":{},"partSize":{},"headers":{}}}}}}}}})",
      quoted(id), parts_json, part_size, headers_json));
}

GraphQlAnswer GraphQlAnswer::complete(std::string_view id, std::string_view name,
                                      std::string_view version, std::string_view state,
                                      std::string_view reasons_json,
                                      std::string_view progress_json) {
  return data(fmt::format(
      R"({{"kiv":{{"completePublish":{{"id":{},"name":{},"version":{},"state":{},"reasons":{},"progress":{}}}}}}})",
      quoted(id), quoted(name), quoted(version), quoted(state), reasons_json, progress_json));
}

GraphQlAnswer GraphQlAnswer::aborted() {
  return data(R"({"kiv":{"abortPublish":true}})");
}

// Without a handle the field is a JSON null, not an empty string.
GraphQlAnswer GraphQlAnswer::me(std::string_view id, std::optional<std::string_view> handle) {
  return data(fmt::format(
      R"({{"kiv":{{"me":{{"id":{},"handle":{},"scopes":["kiv_publish"],"gateSatisfied":true,"namespaces":[]}}}}}})",
      quoted(id), handle ? quoted(*handle) : std::string("null")));
}

std::optional<std::string> GraphQlCall::header(std::string_view name) const {
  return find_header(headers, name);
}

struct FakeRegistryGraphQl::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<GraphQlAnswer>> scripts;
  std::vector<GraphQlCall> calls;
  std::optional<std::filesystem::path> log_file;

  void serve(const httplib::Request& req, httplib::Response& res) {
    GraphQlCall call;
    call.body = req.body;
    for (const auto& [n, v] : req.headers) {
      // httplib lists these connection details among the headers although the client did not send
      // them.
      if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        continue;
      call.headers.emplace_back(n, v);
    }
    if (auto doc = platform::json::parse(req.body); doc && doc->is_object()) {
      if (const auto* op = doc->find("operationName"); op != nullptr && op->is_string())
        call.operation = op->as_string();
    }
    // Used when nothing is scripted, including for a body without a string operationName, which is
    // looked up under the empty name.
    GraphQlAnswer answer{500, R"({"errors":[{"message":"unscripted operation"}]})"};
    {
      const std::lock_guard lock(mutex);
      if (auto it = scripts.find(call.operation); it != scripts.end() && !it->second.empty()) {
        answer = it->second.front();
        // The last answer is kept and repeats: with A and B scripted, calls get A, B, B and so on.
        if (it->second.size() > 1) it->second.pop_front();
      } else if (call.operation == "AbortPublish") {
        answer = GraphQlAnswer::aborted();
      }
      if (log_file) {
        std::ofstream out(*log_file, std::ios::app);
        out << call.operation << '\n';
      }
      // Recorded before the response goes out, so a client that has its answer can count on
      // calls() listing the call.
      calls.push_back(std::move(call));
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
  }
};

FakeRegistryGraphQl::FakeRegistryGraphQl() : impl_(std::make_unique<Impl>()) {
  impl_->server.set_tcp_nodelay(true);
  impl_->server.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res);
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the fake registry could not listen");
  widen_listen_backlog(impl_->port);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Returns once the server reports that it runs, or after 5000 waits of at least 1 ms each.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistryGraphQl::~FakeRegistryGraphQl() {
  impl_->server.stop();
  // listen_after_bind() returns only after the stop above, so joining first would hang.
  impl_->thread.join();
}

std::string FakeRegistryGraphQl::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Replaces what was left of an earlier script. An empty list makes the operation unscripted again.
void FakeRegistryGraphQl::script(const std::string& operation, std::vector<GraphQlAnswer> answers) {
  const std::lock_guard lock(impl_->mutex);
  auto& q = impl_->scripts[operation];
  q.clear();
  for (auto& a : answers) q.push_back(std::move(a));
}

std::vector<GraphQlCall> FakeRegistryGraphQl::calls() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<std::string> FakeRegistryGraphQl::operations() const {
  std::vector<std::string> out;
  // Works on the copy from calls() and takes no lock itself; std::mutex must not be locked twice
  // by one thread.
  for (const auto& c : calls()) out.push_back(c.operation);
  return out;
}

void FakeRegistryGraphQl::log_to(const std::filesystem::path& file) {
  const std::lock_guard lock(impl_->mutex);
  impl_->log_file = file;
}

}  // namespace orvane::testing
