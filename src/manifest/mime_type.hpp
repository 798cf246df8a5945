#pragma once

#include <string_view>

namespace orvane::manifest {

// The content type of a served file, from its extension (any case); scripts are modules.
// "application/octet-stream" for an extension not listed.
std::string_view mime_type_for(std::string_view path);

}  // namespace orvane::manifest
