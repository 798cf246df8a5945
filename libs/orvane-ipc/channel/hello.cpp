#include "orvane-ipc/channel/hello.hpp"

#include "orvane-ipc/channel/params.hpp"
#include "orvane-ipc/channel/protocol.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/channel/rpc_message.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::ipc";

json::Value hello_result() {
  json::Value result = json::Value::object();
  json::Value& methods = result.set("methods", json::Value::array());
  for (const auto m : kMethods) methods.push(m);
  result.set("protocol", kProtocolVersion);
  return result;
}

}  // namespace

std::optional<std::uint32_t> protocol_major(std::string_view version) {
  std::string_view part = version.substr(0, version.find('.'));
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295ULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string handle_hello(const json::Value& id, const std::optional<json::Value>& params) {
  std::optional<std::string> stated;
  if (params) {
    if (auto read = read_hello_params(*params)) stated = std::move(read->protocol);
  }
  if (!stated) {
    platform::log::info(kLog, "ipc hello with no stated version");
  } else {
    const auto client = protocol_major(*stated);
    if (client && client == protocol_major(kProtocolVersion)) {
      platform::log::info(kLog, "ipc hello", {{"client_version", *stated}});
    } else {
      platform::log::warn(kLog, "ipc hello: incompatible protocol major; the client will fall back",
                          {{"client_version", *stated}, {"launcher_version", kProtocolVersion}});
    }
  }
  static const std::string result = platform::json::to_compact(hello_result());
  return written_result_reply(id, result);
}

std::string reply_method_not_found(const json::Value& id, std::string_view method) {
  platform::log::debug(kLog, "ipc unknown method", {{"method", method}});
  return error_reply(id, kMethodNotFound, method);
}

}  // namespace orvane::ipc
