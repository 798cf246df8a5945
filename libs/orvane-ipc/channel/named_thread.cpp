#include "orvane-ipc/channel/named_thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace orvane::ipc {

std::expected<void, std::string> start_named_thread(std::string name, std::function<void()> body) {
  if (name.size() > 15) name.resize(15);
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace orvane::ipc
