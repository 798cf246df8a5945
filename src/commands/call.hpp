#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/invocation.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::commands {

// One call of a command, from its arguments to its one answer. A call dropped without an
// answer is rejected, so the page never waits forever. An asynchronous command's call is shared,
// so a body that answers later (after a wait in a queue) can keep it with shared_from_this().
class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(Invocation invocation, AppHandle& app);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  std::string_view name() const { return invocation_.name; }
  const Args& args() const { return args_; }
  AppHandle& app() const { return app_; }

  // The managed AppState; when it is missing, the call is failed naming `key` and null is given.
  std::shared_ptr<AppState> state(std::string_view key = "state");

  void ok(platform::json::Value value);
  // A failure whose form is the message text.
  void fail(std::string_view message);
  void fail_value(platform::json::Value error);
  // The process is ending (a restart): the call gets no answer at all.
  void abandon() { answered_ = true; }
  bool answered() const { return answered_; }

 private:
  Invocation invocation_;
  AppHandle& app_;
  Args args_;
  bool answered_ = false;
};

}  // namespace orvane::commands
