#pragma once

#include <webkit2/webkit2.h>

#include "commands/invocation.hpp"

namespace orvane::shell {

class Host;

// Carries one answer back to the page: {"id", "ok", "value" | "error"} as the JSON text that
// the bridge world hands to the waiting promise. May be answered from any thread, at any time
// after the call; the page is only touched on the event-loop thread.
//
// The answer travels as the reply's message text, never as a script value. A message's value and
// its script context are WebKit's, lent only while the message is handled; the reply is the one
// object a handler may keep past the signal. Holding the message's context until a late answer
// made the launcher's release the last one, which ended the script engine's virtual machine from
// the event loop and crashed in its teardown. The text needs no script context at all.
class ScriptReply final : public commands::Reply {
 public:
  ScriptReply(Host& host, WebKitScriptMessageReply* reply, long long id);
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() override;

  void resolve(platform::json::Value value) override { finish(true, std::move(value)); }
  void reject(platform::json::Value error) override { finish(false, std::move(error)); }

 private:
  void finish(bool ok, platform::json::Value value);

  Host& host_;
  WebKitScriptMessageReply* reply_;
  long long id_;
  bool finished_ = false;
};

}  // namespace orvane::shell
