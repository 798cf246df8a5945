#pragma once

#include <webkit2/webkit2.h>

#include "commands/invocation.hpp"

namespace orvane::shell {

class Host;

// Carries one answer back to the page: {"id", "ok", "value" | "error"} as the JSON text that
// the bridge world hands to the waiting promise. May be answered from any thread; the page is
// only touched on the event-loop thread.
class ScriptReply final : public commands::Reply {
 public:
  ScriptReply(Host& host, WebKitScriptMessageReply* reply, JSCContext* context, long long id);
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() override;

  void resolve(platform::json::Value value) override { finish(true, std::move(value)); }
  void reject(platform::json::Value error) override { finish(false, std::move(error)); }

 private:
  void finish(bool ok, platform::json::Value value);

  Host& host_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  long long id_;
  bool finished_ = false;
};

}  // namespace orvane::shell
