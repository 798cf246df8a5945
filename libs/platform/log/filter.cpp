/*
 * Parses filter text into directives and decides from them whether a level passes for a target.
 * add() keeps one directive per target and sorts them by target length, and enabled() relies on
 * that order: it stops at the first match, which is the most specific one. to_string() gives text
 * that parse() reads back.
 */
#include "platform/log/filter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace orvane::platform::log {

namespace {

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// What follows the prefix must be empty or start with "::", so "orvane::ipc" covers
// "orvane::ipc::channel" but not "orvane::ipcx".
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warn: return "warn";
    case Level::info: return "info";
    case Level::debug: return "debug";
    case Level::trace: return "trace";
  }
  return "info";
}

std::optional<LevelFilter> parse_level_filter(std::string_view word) {
  static constexpr std::pair<std::string_view, LevelFilter> kWords[] = {
      {"off", LevelFilter::off},     {"error", LevelFilter::error}, {"warn", LevelFilter::warn},
      {"info", LevelFilter::info},   {"debug", LevelFilter::debug}, {"trace", LevelFilter::trace},
  };
  for (const auto& [w, f] : kWords) {
    if (text::iequals_ascii(word, w)) return f;
  }
  return std::nullopt;
}

Filter Filter::of(LevelFilter level) {
  Filter f;
  f.add({"", level});
  return f;
}

std::expected<Filter, std::string> Filter::parse(std::string_view directives) {
  Filter f;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    std::string_view d = text::trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (d.empty()) continue;
    const auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level_filter(d);
      if (!level) return std::unexpected(fmt::format("invalid filter directive `{}`", d));
      f.add({"", *level});
      continue;
    }
    const std::string_view target = d.substr(0, eq);
    auto level = parse_level_filter(d.substr(eq + 1));
    // Only the outer spaces of a directive are trimmed, so "a = info" is refused for the space in
    // its target. "=info" is refused for its empty target, although add() stores a bare level
    // under that same empty text.
    if (!level || !valid_target(target)) {
      return std::unexpected(fmt::format("invalid filter directive `{}`", d));
    }
    f.add({std::string(target), *level});
  }
  return f;
}

void Filter::add(Directive d) {
  // A later directive for the same target replaces the earlier one.
  std::erase_if(directives_, [&](const Directive& x) { return x.target == d.target; });
  directives_.push_back(std::move(d));
  // The empty target of a bare level is the shortest, so it sorts last and serves as the fallback.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first match decides even when it refuses: with "debug,orvane::ipc=off" nothing from
    // orvane::ipc passes, although the bare level would let it through.
    if (target_matches(d.target, target)) return passes(level, d.level);
  }
  return false;
}

// An upper bound over all targets: a level within it can still be refused by enabled() for a given
// target.
LevelFilter Filter::max_level() const {
  LevelFilter max = LevelFilter::off;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

std::string Filter::to_string() const {
  std::string out;
  // Walking backwards puts the bare level first, as in "info,orvane::ipc=trace".
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!out.empty()) out += ',';
    if (!it->target.empty()) out += it->target + "=";
    out += it->level == LevelFilter::off ? std::string_view("off")
                                         : level_name(static_cast<Level>(it->level));
  }
  return out;
}

}  // namespace orvane::platform::log
