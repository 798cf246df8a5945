#pragma once

#include <expected>
#include <string>

#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "platform/json/json_error.hpp"

// Pieces shared by the project manifest and the VPM manifest.
namespace kiv {

std::expected<DependencyRequest, orvane::platform::json::JsonError> read_dependency_request(
    const orvane::platform::json::Value& v);

void write_string_entries(CompactWriter& w, const OrderedMap<std::string>& map);
void write_dependency_requests(CompactWriter& w, const OrderedMap<DependencyRequest>& map);

}  // namespace kiv
