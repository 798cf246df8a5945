#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/json/value.hpp"

namespace orvane::updates {

// What an installed game's folder needs beside its version, for the page's main button and
// status line: a run to finish that stopped while it put files in place, or a repair because the
// game's program is missing.
enum class InstallCondition : std::uint8_t {
  none,
  update_unfinished,
  repair_unfinished,
  files_missing,
};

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
    // Written as "install_condition" only when not none.
    InstallCondition condition = InstallCondition::none;
  };
  struct UpToDate {
    std::string version;
    bool staged_files = false;                            // as in Available
    InstallCondition condition = InstallCondition::none;  // as in Available
  };
  struct Error {
    std::string message;
  };
  struct Custom {};

  std::variant<NotSignedIn, Available, UpToDate, Error, Custom> value;

  platform::json::Value to_json() const;
};

}  // namespace orvane::updates
