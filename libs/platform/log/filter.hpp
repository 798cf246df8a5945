#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/level.hpp"

namespace orvane::platform::log {

// A level filter from comma-separated directives: a bare level ("debug") sets the level of every
// target; "target=level" sets it for a target and the modules below it ("orvane::ipc=trace" also
// covers "orvane::ipc::channel"). The longest matching target wins; a record that no directive
// matches is dropped.
class Filter {
 public:
  Filter() = default;
  static Filter of(LevelFilter level);
  // Refuses the whole text when any directive does not parse. Empty directives are skipped.
  static std::expected<Filter, std::string> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through (for a quick check before the lookup).
  LevelFilter max_level() const;
  bool empty() const { return directives_.empty(); }
  std::string to_string() const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    LevelFilter level;
  };
  void add(Directive d);

  std::vector<Directive> directives_;  // longest target first
};

}  // namespace orvane::platform::log
