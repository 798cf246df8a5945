// Dependency resolution over generated package indices of 100, 1,000 and 10,000 packages: every
// package is requested, each version depends on up to three later packages, five versions each,
// spread over two repositories.
#include <benchmark/benchmark.h>

#include <random>

#include <fmt/format.h>

#include "kiv-core/resolver/resolver.hpp"

namespace {

struct World {
  kiv::PackageIndex index;
  kiv::OrderedMap<kiv::DependencyRequest> requests;
};

World make_world(int packages) {
  World w;
  std::mt19937_64 rng(42);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  w.index.sources = {
      std::make_shared<const kiv::IndexedSource>(kiv::IndexedSource{"registry", true}),
      std::make_shared<const kiv::IndexedSource>(kiv::IndexedSource{"community", false})};
  for (int p = 0; p < packages; ++p) {
    const std::string name = fmt::format("com.example.p{}", p);
    auto& candidates = w.index.packages[name];
    for (int v = 0; v < 5; ++v) {
      // Each version as its listing gives it: an object of name, version and requests.
      const std::string version = fmt::format("1.{}.0", v);
      std::string deps;
      for (int d = pick(4); d > 0 && p + 1 < packages; --d) {
        const int target = p + 1 + pick(std::min(50, packages - p - 1));
        deps += fmt::format(R"({}"com.example.p{}": "{}")", deps.empty() ? "" : ", ", target,
                            pick(3) == 0 ? "~1.2.0" : "^1.0.0");
      }
      candidates.push_back(kiv::Candidate{
          w.index.sources[static_cast<std::size_t>(pick(2))],
          kiv::listed_version_from_text(
              fmt::format(R"({{"name": "{}", "version": "{}", "kivDependencies": {{{}}}}})", name,
                          version, deps))});
    }
    w.requests.set(name, kiv::DependencyRequest{"^1.0.0"});
  }
  return w;
}

void BM_ResolveDependencies(benchmark::State& state) {
  const World w = make_world(static_cast<int>(state.range(0)));
  const kiv::OrderedMap<kiv::LockedPackage> lock;
  const kiv::ResolveOptions options;
  for (auto _ : state) {
    auto r = kiv::resolve_dependencies(w.requests, w.index, lock, options);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Each size's figure is the median of five repetitions: one resolve of ten thousand packages
// outlasts the minimum time by itself, which would make its figure a single run.
BENCHMARK(BM_ResolveDependencies)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
