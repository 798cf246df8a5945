#pragma once

#include "quarn-core/install/installation.hpp"

namespace quarn {

// Removes the part files (".ovpart") and aside copies (".ovold") left anywhere under the install
// directory. Every error is passed over.
void sweep_part_files(const Installation& installation);

}  // namespace quarn
