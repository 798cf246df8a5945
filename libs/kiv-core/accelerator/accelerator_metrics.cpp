/*
 * Fetches the metrics page of the Accelerator on this machine and sums the counters of interest.
 * The body is cut into lines, each line is split into a name and the text after its labels, and
 * the value is read from that text. A line that cannot be read is dropped without affecting the
 * others. Conversions and sums stop at the largest 64-bit number instead of wrapping.
 */
#include "kiv-core/accelerator/accelerator_metrics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "kiv-core/repo/http_helpers.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace text = orvane::platform::text;
namespace http = orvane::platform::http;
namespace json = orvane::platform::json;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The sample's name without labels, and the text after the name and labels.
struct Sample {
  // Both are views into the page's body and are valid only as long as it is.
  std::string_view name;
  std::string_view rest;
};

// For `hits{a="}"} 5` the name is `hits` and the rest is ` 5`. A line with a name alone passes
// here with an empty rest, which sample_value() refuses.
std::optional<Sample> split_sample(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] != '{' && !is_blank(line[i])) ++i;
  Sample s{line.substr(0, i), {}};
  if (i < line.size() && line[i] == '{') {
    // Label values are quoted and may hold blanks, braces and escaped quotes.
    bool quoted = false;
    for (++i; i < line.size(); ++i) {
      const char c = line[i];
      // Skips the escaped character too, so that \" does not end the quoted value.
      if (quoted && c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == '}' && !quoted) {
        break;
      }
    }
    // The label set was not closed. A backslash at the very end pushes `i` past the size, hence >=
    // and not ==.
    if (i >= line.size()) return std::nullopt;
    ++i;
  }
  s.rest = line.substr(i);
  return s;
}

std::optional<std::uint64_t> sample_value(std::string_view rest) {
  rest = text::trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  // What follows the value is the sample's optional time stamp.
  const std::string token(rest.substr(0, end));
  if (token.empty()) return std::nullopt;
  char* stop = nullptr;
  // strtod also reads exponents, "NaN" and "+Inf". It has to use up the whole token, so "12abc" is
  // refused instead of read as 12.
  const double d = std::strtod(token.c_str(), &stop);
  if (stop != token.c_str() + token.size()) return std::nullopt;
  // NaN and negatives become 0, because the cast below is undefined for NaN and for values of -1
  // or less.
  if (std::isnan(d) || d < 0) return 0;
  // This is 2^64, the first value that no longer fits; infinity ends here too.
  if (d >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// Compares with the room that is left, since the sum itself could wrap: with 2 left, adding 5
// gives the maximum.
void add(std::uint64_t& counter, std::uint64_t value) {
  counter = value > std::numeric_limits<std::uint64_t>::max() - counter
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + value;
}

}  // namespace

AcceleratorMetrics parse_accelerator_metrics(std::string_view body) {
  AcceleratorMetrics m;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    // The last line may lack its line break. `start` then ends up past the size, which stops the
    // loop.
    if (end == std::string_view::npos) end = body.size();
    auto line = body.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    const auto sample = split_sample(line);
    if (!sample) continue;
    const auto value = sample_value(sample->rest);
    if (!value) continue;
    const auto name = sample->name;
    // Names match in full; a longer name with the same beginning is passed over.
    if (name == "uta_agent_protobuf_cache_hits")
      add(m.hits, *value);
    else if (name == "uta_agent_protobuf_cache_misses")
      add(m.misses, *value);
    else if (name == "uta_agent_protobuf_cache_bytes_in")
      add(m.bytes_in, *value);
    else if (name == "uta_agent_protobuf_cache_bytes_out")
      add(m.bytes_out, *value);
    else if (name == "uta_agent_protobuf_connects")
      add(m.connects, *value);
    else if (name == "uta_agent_cache_files_evicted_unscheduled")
      add(m.evicted_files, *value);
    else if (name == "uta_agent_cache_bytes_evicted_unscheduled")
      add(m.evicted_bytes, *value);
  }
  return m;
}

std::optional<AcceleratorMetrics> fetch_accelerator_metrics(std::uint16_t port) {
  http::HttpClient::Options options;
  options.user_agent = kiv_user_agent();
  // The limit holds for each phase: connecting, the head, and every gap in the body.
  options.timeouts.connect = std::chrono::seconds(3);
  options.timeouts.head = std::chrono::seconds(3);
  options.timeouts.idle = std::chrono::seconds(3);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return std::nullopt;
  http::Request request;
  request.url = fmt::format("http://127.0.0.1:{}/metrics", port);
  request.max_body = 4 * 1024 * 1024;
  auto response = client->send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  // Another program may hold the port and answer with 2xx. Without this test its page would be
  // reported as an Accelerator with all counters at 0.
  if (response->body.find("uta_agent_") == std::string::npos) return std::nullopt;
  return parse_accelerator_metrics(response->body);
}

// All members are written, also those at 0, so a reader need not handle absent ones.
json::Value metrics_to_json(const AcceleratorMetrics& m) {
  json::Value out = json::Value::object();
  out.set("hits", m.hits);
  out.set("misses", m.misses);
  out.set("bytesIn", m.bytes_in);
  out.set("bytesOut", m.bytes_out);
  out.set("connects", m.connects);
  out.set("evictedFiles", m.evicted_files);
  out.set("evictedBytes", m.evicted_bytes);
  return out;
}

}  // namespace kiv::accelerator
