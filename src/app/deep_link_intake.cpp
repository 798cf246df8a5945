/*
 * Reduces a process's command line to at most one link of a configured scheme and keeps it as the
 * current one; take also tells the listeners, while remember stays silent.
 */
#include "app/deep_link_intake.hpp"

#include <algorithm>

#include "platform/url/url.hpp"

namespace orvane {

std::vector<std::string> DeepLinkIntake::links_in(std::span<const std::string> args) const {
  if (args.size() != 2) return {};
  auto url = platform::url::parse(args[1]);
  if (!url || std::find(schemes_.begin(), schemes_.end(), url->scheme) == schemes_.end()) return {};
  return {args[1]};
}

void DeepLinkIntake::take(std::span<const std::string> args) {
  std::vector<std::string> links = links_in(args);
  if (links.empty()) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = links;
    listeners = listeners_;
  }
  // Runs on a copy after the mutex is released, so a listener may call current() or listen()
  // without deadlocking; one added meanwhile misses this link.
  for (const auto& l : listeners) l(links);
}

void DeepLinkIntake::remember(std::span<const std::string> args) {
  std::vector<std::string> links = links_in(args);
  if (links.empty()) return;
  std::lock_guard lock(mutex_);
  current_ = std::move(links);
}

void DeepLinkIntake::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::vector<std::string> DeepLinkIntake::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace orvane
