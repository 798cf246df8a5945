#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/filter.hpp"
#include "platform/log/record.hpp"
#include "platform/log/repeat_summary.hpp"
#include "platform/log/sink.hpp"

namespace orvane::platform::log {

// Gives true for a record that is to be dropped whatever the filter says.
using DropPredicate = bool (*)(const Record&);

struct PipelineConfig {
  Filter filter = Filter::of(LevelFilter::info);
  DropPredicate drop = nullptr;
  std::vector<std::shared_ptr<Sink>> sinks;
  // Lines of one kind beyond the first few of an interval are counted rather than written, and
  // summed up in one line per interval (RepeatSummary). None: every line is written.
  std::optional<RepeatLimits> repeats;
};

// Replaces the level filter of the installed pipeline, from any thread; the change applies to
// every record emitted after it.
class ReloadHandle {
 public:
  std::expected<void, std::string> reload(Filter filter) const;
  std::string current() const;
};

// Installs the process-wide pipeline. Fails when one is installed already.
std::expected<ReloadHandle, std::string> install(PipelineConfig config);

// Writes the summaries of the lines the installed pipeline has counted and not yet summed up;
// called at the end of the run, while the sinks still take lines.
void flush_counted();

namespace testing {
// Swaps the installed pipeline for `config` (or none) and gives back the previous one; only
// tests use this, to capture records.
struct Installed;
std::shared_ptr<Installed> replace(std::shared_ptr<Installed> next);
std::shared_ptr<Installed> make(PipelineConfig config);
}  // namespace testing

}  // namespace orvane::platform::log
