// Costs that sit on hot paths: reading JSON documents, and emitting log records that the filter
// drops or that go to the outputs.
#include <benchmark/benchmark.h>

#include "launcher-core/log_noise/log_noise.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/log/log.hpp"
#include "platform/log/pipeline.hpp"

namespace json = orvane::platform::json;
namespace log = orvane::platform::log;

namespace {

// Builds the input for the parse benchmark as indented text, so whitespace is parsed too. Entry i
// varies only in its key, version and size: i = 1 gives com.example.package1, version 1.2.1, size
// 123457.
std::string listing(int entries) {
  json::Value root = json::Value::object();
  json::Value& packages = root.set("packages", json::Value::object());
  for (int i = 0; i < entries; ++i) {
    json::Value& p = packages.set("com.example.package" + std::to_string(i), json::Value::object());
    p.set("name", "Example package with a longer display name");
    p.set("version", "1.2." + std::to_string(i));
    p.set("size", 123456 + i);
    json::Value& deps = p.set("dependencies", json::Value::array());
    deps.push("com.example.base");
  }
  return json::to_pretty(root);
}

void BM_ParseListing(benchmark::State& state) {
  // Built before the timed loop, so the figure covers json::parse but not the building or
  // serializing.
  const std::string text = listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Total bytes parsed over all iterations, which lets the 100 and 10000 entry runs be compared as
  // throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseListing)->Arg(100)->Arg(10000);

// Takes the formatted line and discards it, so no output cost enters the figures; DoNotOptimize
// keeps the line's pointer in use.
class NullSink final : public log::Sink {
 public:
  void write(const log::Record&, std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

void BM_LogFilteredOut(benchmark::State& state) {
  // The debug record is below the info level. The pipeline replaced here is kept in prev and must
  // be put back after the loop, or later benchmarks would log through this one.
  auto prev = log::testing::replace(log::testing::make({log::Filter::of(log::LevelFilter::info), nullptr, {}}));
  for (auto _ : state) log::debug("orvane::bench", "dropped by the level filter", {{"n", 1}});
  log::testing::replace(prev);
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogNoiseFrame(benchmark::State& state) {
  // The level is debug because at info the level alone would rule this record out, whatever
  // is_noise_record says.
  auto prev = log::testing::replace(log::testing::make(
      {log::Filter::of(log::LevelFilter::debug), &orvane::core::is_noise_record, {std::make_shared<NullSink>()}}));
  for (auto _ : state) {
    log::debug("orvane::platform::http::frame_read", "received", {{"frame", "WindowUpdate { stream_id: 1 }"}});
  }
  log::testing::replace(prev);
}
BENCHMARK(BM_LogNoiseFrame);

void BM_LogFormatted(benchmark::State& state) {
  // An info record passes this level and no noise predicate is set, so each iteration reaches the
  // sink with three fields to format.
  auto prev = log::testing::replace(
      log::testing::make({log::Filter::of(log::LevelFilter::info), nullptr, {std::make_shared<NullSink>()}}));
  for (auto _ : state) {
    log::info("orvane::bench", "install: requested", {{"app_id", "abc"}, {"bytes", 123456u}, {"path", "/a b/c"}});
  }
  log::testing::replace(prev);
}
BENCHMARK(BM_LogFormatted);

}  // namespace
