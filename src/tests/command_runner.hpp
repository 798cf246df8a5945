#pragma once

// Runs a command through the dispatcher as the page would, and waits for its one answer.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"
#include "commands/command_table.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::testing {

// Dispatches a command as the page would and gives its one answer later: (resolved, the answer
// as compact JSON); (false, "no such command") at once for an unknown command, (false, "no
// answer") for a call that ended without one.
inline std::future<std::pair<bool, std::string>> start_command(AppHandle& app, std::string name,
                                                               std::string_view args) {
  using Answer = std::promise<std::pair<bool, std::string>>;
  class RecordingReply final : public commands::Reply {
   public:
    explicit RecordingReply(std::shared_ptr<Answer> a) : answer_(std::move(a)) {}
    ~RecordingReply() override { set(false, "no answer"); }
    void resolve(platform::json::Value v) override { set(true, platform::json::to_compact(v)); }
    void reject(platform::json::Value v) override { set(false, platform::json::to_compact(v)); }

   private:
    void set(bool ok, std::string text) {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
      answer_->set_value({ok, std::move(text)});
    }
    std::mutex mutex_;
    bool answered_ = false;
    std::shared_ptr<Answer> answer_;
  };
  auto answer = std::make_shared<Answer>();
  auto got = answer->get_future();
  commands::Invocation inv{std::move(name), platform::json::parse(args).value(),
                           std::make_unique<RecordingReply>(answer)};
  if (!commands::dispatch_command(inv, app)) {
    std::promise<std::pair<bool, std::string>> none;
    none.set_value({false, "no such command"});
    return none.get_future();
  }
  return got;
}

// The same, waiting for the answer; (false, "no answer") when none came in time.
inline std::pair<bool, std::string> run_command(
    AppHandle& app, std::string name, std::string_view args,
    std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto got = start_command(app, std::move(name), args);
  if (got.wait_for(limit) != std::future_status::ready)
    return std::pair<bool, std::string>{false, "no answer"};
  return got.get();
}

}  // namespace orvane::testing
