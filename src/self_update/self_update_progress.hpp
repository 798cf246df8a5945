#pragma once

#include <cstdint>
#include <optional>

#include "platform/json/value.hpp"

namespace orvane::self_update {

// The payload of "self-update-progress": bytes so far with the announced length, or the end.
struct SelfUpdateProgress {
  enum class Kind { progress, finished };
  Kind kind = Kind::progress;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> content_length;  // progress only

  // {"kind","downloaded","content_length"}; the finished form has no content_length.
  platform::json::Value to_json() const;
};

inline constexpr std::string_view kProgressEvent = "self-update-progress";

}  // namespace orvane::self_update
