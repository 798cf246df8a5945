#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/json/value.hpp"

namespace orvane::updates {

// Whether a game has an update, written as one object tagged by "kind".
struct UpdateCheckResult {
  struct NotSignedIn {};
  struct Available {
    std::optional<std::string> installed_version;
    std::string available_version;
    std::uint64_t install_size_bytes = 0;
    std::uint64_t download_size_bytes = 0;
    bool older = false;          // written only when true
    bool files_present = false;  // written only when true
    // An installed game's folder holds what an unfinished run staged; written only when true.
    bool staged_files = false;
    // With files present: how much more free space than its disk has the install needs to
    // finish; written only when not 0.
    std::uint64_t room_needed_bytes = 0;
  };
  struct UpToDate {
    std::string version;
    bool staged_files = false;  // as in Available
  };
  struct Error {
    std::string message;
  };
  struct Custom {};

  std::variant<NotSignedIn, Available, UpToDate, Error, Custom> value;

  platform::json::Value to_json() const;
};

}  // namespace orvane::updates
