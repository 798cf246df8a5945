#pragma once

#include <string_view>
#include <vector>

#include "kiv-core/error/reason.hpp"

namespace orvane::platform::json {
class Value;
}

namespace kiv {

// What validation found: errors stop packing, warnings do not. Each list is in check order.
struct ValidationReport {
  std::vector<Reason> errors;
  std::vector<Reason> warnings;
};

// Validates the bytes of a package.json; text that is not a JSON object is one invalid_json error.
ValidationReport validate_package_json(std::string_view bytes);

// Runs every check on a JSON object and reports all findings, never only the first.
ValidationReport validate_manifest(const orvane::platform::json::Value& object);

}  // namespace kiv
