#include "shell/script_reply.hpp"

#include "platform/json/serialize.hpp"
#include "shell/host.hpp"

namespace orvane::shell {

namespace json = platform::json;

ScriptReply::ScriptReply(Host& host, WebKitScriptMessageReply* reply, long long id)
    : host_(host), reply_(webkit_script_message_reply_ref(reply)), id_(id) {}

ScriptReply::~ScriptReply() {
  if (!finished_) finish(false, json::Value("the launcher dropped this call without an answer"));
}

void ScriptReply::finish(bool ok, json::Value value) {
  if (finished_) return;
  finished_ = true;
  json::Value envelope = json::Value::object();
  envelope.set("id", static_cast<long long>(id_));
  envelope.set("ok", ok);
  envelope.set(ok ? "value" : "error", std::move(value));
  std::string text = json::to_compact(envelope);
  host_.run_on_main([reply = reply_, text = std::move(text)] {
    // The page's promise is rejected with this text as its message; the bridge world tells the
    // answer from a failure of WebKit's own by its leading id.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  });
}

}  // namespace orvane::shell
