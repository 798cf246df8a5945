#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::platform {

// An error as a chain of texts, outermost first: "write tmp file /a/b.tmp" caused by
// "Permission denied (os error 13)". message() is the outermost text; chain() joins them all.
class ContextError {
 public:
  ContextError() = default;
  explicit ContextError(std::string message) { texts_.push_back(std::move(message)); }
  ContextError(std::string message, std::string cause) {
    texts_.push_back(std::move(message));
    texts_.push_back(std::move(cause));
  }

  // Wraps this error in an outer context.
  ContextError context(std::string outer) && {
    texts_.insert(texts_.begin(), std::move(outer));
    return std::move(*this);
  }
  ContextError& add_cause(std::string cause) {
    texts_.push_back(std::move(cause));
    return *this;
  }

  const std::string& message() const;
  std::string chain() const;
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

// The system's text for an error number in the form "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace orvane::platform
