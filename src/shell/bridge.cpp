#include "shell/bridge.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "bridge/bootstrap_scripts.hpp"
#include "commands/command_table.hpp"
#include "manifest/interface_permissions.hpp"
#include "platform/json/parse.hpp"
#include "platform/log/log.hpp"
#include "shell/host.hpp"
#include "shell/plugins.hpp"
#include "shell/script_reply.hpp"

namespace orvane::shell {

namespace json = platform::json;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::shell::bridge";
constexpr const char* kWindowLabel = "main";

bool shows_own_origin(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr) return false;
  const std::string origin(bridge::kOrigin);
  const std::string_view u(uri);
  return u == origin || u.starts_with(origin + "/");
}

// Runs one call of the page and answers it. `local`: whether the view showed the launcher's own
// page when the call came.
void run_call(Host& host, const std::string& name, json::Value args, bool local,
              std::unique_ptr<ScriptReply> answer) {
  if (name.starts_with("plugin:")) {
    auto grant = host.app_manifest().permissions.vet(name, kWindowLabel, local);
    if (!grant) {
      answer->reject(json::Value(grant.error()));
      return;
    }
    run_plugin_command(host, name, std::move(*grant), args, std::move(answer));
    return;
  }
  if (!local) {
    log::warn(kLog, "refused a command from content that is not the launcher's", {{"command", name}});
    answer->reject(json::Value(fmt::format("Command {} not allowed by ACL", name)));
    return;
  }
  commands::Invocation invocation{name, std::move(args), std::move(answer)};
  if (!commands::dispatch_command(invocation, host)) {
    invocation.reply->reject(json::Value(fmt::format("Command {} not found", name)));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // The message's value lasts only while it is handled: what the call needs is read out here.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  auto message = json::parse(raw);
  g_free(raw);
  const json::Value* id = message ? message->find("id") : nullptr;
  const json::Value* cmd = message ? message->find("cmd") : nullptr;
  if (id == nullptr || id->kind() != json::Value::Kind::unsigned_integer || cmd == nullptr ||
      !cmd->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  auto answer = std::make_unique<ScriptReply>(host, reply, static_cast<long long>(id->as_uint()));
  const json::Value* args_member = message->find("args");
  json::Value args = args_member != nullptr ? *args_member : json::Value::object();
  // The bridge world only lives in the top frame; the view must also still show the launcher's
  // own page, or nothing is called.
  const bool local = shows_own_origin(host.view());
  // What the commands need is set up after the page's first paint; the page's calls before it
  // wait for that, and run in the order they came.
  host.after_start([&host, name = cmd->as_string(), args = std::move(args), local,
                    answer = std::move(answer)]() mutable {
    run_call(host, name, std::move(args), local, std::move(answer));
  });
  return TRUE;
}

}  // namespace

void install_bridge(Host& host, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kMessageHandler,
                                                                        bridge::kBridgeWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + bridge::kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &host);
}

}  // namespace orvane::shell
