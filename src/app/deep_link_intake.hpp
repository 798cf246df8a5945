#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The deep-link door of the desktop host: links of the launcher's own schemes that reach it on
// the command line of the first start or of a later one, announced to the listeners.
class DeepLinkIntake {
 public:
  using Listener = std::function<void(const std::vector<std::string>& urls)>;

  explicit DeepLinkIntake(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The link a command line carries: exactly one argument after the program path, an absolute
  // URL of one of the schemes; otherwise none.
  std::vector<std::string> links_in(std::span<const std::string> args) const;

  // Takes the links of a command line: they become the current links and, when there are
  // any, are announced to every listener.
  void take(std::span<const std::string> args);
  // The links of the first start's command line become the current links, without an
  // announcement: the start handles them itself.
  void remember(std::span<const std::string> args);
  void listen(Listener listener);
  std::vector<std::string> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

}  // namespace orvane
