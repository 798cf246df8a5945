#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/resolver/package_index.hpp"

namespace orvane::kiv {

// The listing URLs of the repositories that list the package, each once, in index order.
std::vector<std::string> repositories_offering(const ::kiv::PackageIndex& index,
                                               std::string_view name);

// The greatest version of the package that is not yanked, from `repository` when one is given
// (trailing "/" ignored). With `prefer_stable` the greatest release wins over any pre-release,
// which is chosen only when nothing else is offered. Among equal versions the later entry in
// index order wins.
const ::kiv::Candidate* newest_offered(const ::kiv::PackageIndex& index, std::string_view name,
                                       const std::optional<std::string>& repository,
                                       bool prefer_stable);

}  // namespace orvane::kiv
