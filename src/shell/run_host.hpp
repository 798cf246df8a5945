#pragma once

#include "startup/run.hpp"

namespace orvane::shell {

// Runs the desktop application with what start-up prepared; gives the exit code.
int run_host(startup::Prepared prepared);

}  // namespace orvane::shell
