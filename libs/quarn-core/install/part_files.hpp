#pragma once

#include "quarn-core/run/installation.hpp"

namespace quarn {

// Removes the part files (".ovpart") and aside copies (".ovold") left anywhere under the install
// directory (outside the installation's foreign folders), and the temporaries of the install
// state file that a crashed write left at its top level. Every error is passed over.
void sweep_part_files(const Installation& installation);

}  // namespace quarn
