#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/json/value.hpp"

namespace orvane::commands {

// Answers one call of the interface. The host's implementation carries the answer back to the
// page; it is used once.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(platform::json::Value value) = 0;
  virtual void reject(platform::json::Value error) = 0;
};

// A raw byte body, which the transport can carry in place of JSON arguments.
struct RawBody {
  std::string bytes;
};

// One call of the interface as it reaches the dispatcher.
struct Invocation {
  std::string name;
  std::variant<platform::json::Value, RawBody> body;
  std::unique_ptr<Reply> reply;
};

}  // namespace orvane::commands
