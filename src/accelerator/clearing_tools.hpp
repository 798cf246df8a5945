#pragma once

#include "kiv-core/accelerator/namespace_clearing.hpp"

namespace orvane::accelerator {

// The agent probe and the delete command of a clearing, on this machine.
::kiv::accelerator::ClearingTools clearing_tools();

}  // namespace orvane::accelerator
