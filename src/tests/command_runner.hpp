#pragma once

// Runs a command through the dispatcher as the page would, and waits for its one answer.
#include <chrono>
#include <condition_variable>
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

// (resolved, the answer as compact JSON); (false, "no answer") when none came in time.
inline std::pair<bool, std::string> run_command(
    AppHandle& app, std::string name, std::string_view args,
    std::chrono::seconds limit = std::chrono::seconds(30)) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::pair<bool, std::string>> got;
  };
  class RecordingReply final : public commands::Reply {
   public:
    explicit RecordingReply(std::shared_ptr<Answer> a) : answer_(std::move(a)) {}
    void resolve(platform::json::Value v) override { set(true, v); }
    void reject(platform::json::Value v) override { set(false, v); }

   private:
    void set(bool ok, const platform::json::Value& v) {
      std::lock_guard lock(answer_->mutex);
      answer_->got.emplace(ok, platform::json::to_compact(v));
      answer_->done.notify_all();
    }
    std::shared_ptr<Answer> answer_;
  };
  auto answer = std::make_shared<Answer>();
  commands::Invocation inv{std::move(name), platform::json::parse(args).value(),
                           std::make_unique<RecordingReply>(answer)};
  if (!commands::dispatch_command(inv, app)) return {false, "no such command"};
  std::unique_lock lock(answer->mutex);
  answer->done.wait_for(lock, limit, [&] { return answer->got.has_value(); });
  return answer->got.value_or(std::pair<bool, std::string>{false, "no answer"});
}

}  // namespace orvane::testing
