/*
 * Builds the host from the prepared start-up state and runs it.
 */
#include "shell/run_host.hpp"

#include "shell/host.hpp"

namespace orvane::shell {

int run_host(startup::Prepared prepared) {
  Host host(std::move(prepared));
  return host.run();
}

}  // namespace orvane::shell
