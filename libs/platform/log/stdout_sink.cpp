#include "platform/log/stdout_sink.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/log/line_format.hpp"

namespace orvane::platform::log {

namespace {

void write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or full standard output never stops the program
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void StdoutSink::write(const Record& record, std::string_view plain_line) {
  thread_local std::string buf;
  buf.clear();
  if (colour_) {
    format_line(buf, record, true);
  } else {
    buf.append(plain_line);
  }
  buf += '\n';
  // One write per line keeps lines of different threads whole.
  write_all(buf);
}

bool StdoutSink::colour_from_environment() {
  const char* v = std::getenv("NO_COLOR");
  if (v != nullptr && *v != '\0') return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace orvane::platform::log
