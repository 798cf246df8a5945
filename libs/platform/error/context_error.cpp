/*
 * Reads out an error's stored texts, outermost first, and turns system error numbers into text
 * with the number appended.
 */
#include "platform/error/context_error.hpp"

#include <cstring>

namespace orvane::platform {

const std::string& ContextError::message() const {
  // Static, so that the reference returned for an error without texts stays valid.
  static const std::string empty;
  return texts_.empty() ? empty : texts_.front();
}

std::string ContextError::chain() const {
  std::string out;
  for (const auto& t : texts_) {
    if (!out.empty()) out += ": ";
    out += t;
  }
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string out(text);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

std::string os_error_text(const std::error_code& ec) {
  // On Linux both categories hold errno values and so share one form; another category's number
  // would mean something else.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace orvane::platform
