#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "orvane-ipc/access/access_request.hpp"

namespace orvane::ipc {

// Carries one answer from the deciding thread to one waiting caller. The pending request holds
// the sending side; once it is closed without an answer, the waiter learns that nobody will
// answer.
class AnswerSlot {
 public:
  enum class Outcome { answered, closed, timed_out };
  struct Wait {
    Outcome outcome = Outcome::timed_out;
    AccessDecision decision = AccessDecision::deny;
  };

  // False when an answer was already given or the slot is closed.
  bool send(AccessDecision decision);
  void close();
  // An answer given before the slot was closed is still received.
  Wait wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<AccessDecision> decision_;
  bool closed_ = false;
};

}  // namespace orvane::ipc
