#pragma once

#include "platform/json/value.hpp"

namespace orvane::platform::json {

// The value with every object's members in ascending byte order of their keys, at every depth;
// of a key given twice only the last value stays. Positions are kept. What a writer applies
// where a format asks for sorted keys.
Value in_key_order(Value v);

}  // namespace orvane::platform::json
