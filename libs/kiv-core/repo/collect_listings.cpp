/*
 * Fetches the listing sources on a small pool of threads, then merges the results on the calling
 * thread. The threads share only the fetcher, the source list and an atomic counter, and each
 * writes to its own result slot. Merging goes by source order, so the output does not depend on
 * which fetch finished first.
 */
#include "kiv-core/repo/collect_listings.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kiv {

namespace {
// Fetches in flight at once. More threads than this cost more in their setup than they save in
// waiting (measured over 50 loopback sources); further sources wait for a free one.
constexpr std::size_t kParallel = 16;
}  // namespace

CollectedListings collect_listings(const KivContext& context,
                                   const std::vector<std::string>& extra_urls) {
  ListingFetcher fetcher = new_listing_fetcher(context, context.registry_credential);
  fetcher.offline = context.offline;
  const std::vector<ListingSource> sources = listing_sources(context, extra_urls);

  // Blocking fetches side by side; each result goes to its source's slot.
  std::vector<std::optional<std::expected<FetchedListing, KivError>>> results(sources.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each next++ hands an index to exactly one thread, so no slot is written twice and no lock is
    // needed.
    for (std::size_t i = next++; i < sources.size(); i = next++) {
      try {
        results[i] = refresh_listing(fetcher, sources[i]);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process, so it becomes that
        // source's error instead.
        results[i] = std::unexpected(KivError(KivError::Network{sources[i].url, e.what()}));
      }
    }
  };
  {
    const std::size_t n = std::min<std::size_t>(sources.size(), kParallel);
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (std::size_t i = 1; i < n; ++i) workers.emplace_back(work);
    // The calling thread works too, which is why the loop above starts at 1: 50 sources give 15
    // threads plus this one. The closing brace then joins the threads, so every slot is filled
    // before it is read.
    work();
  }

  CollectedListings out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ListingSource& s = sources[i];
    for (const auto& w : s.warnings) out.warnings.push_back(w);
    auto& r = *results[i];
    if (!r) {
      out.warnings.push_back(fmt::format("{}: unavailable: {}", s.url, r.error().message()));
    } else {
      for (auto& w : r->warnings) out.warnings.push_back(std::move(w));
      r->warnings.clear();
      out.listings.push_back(std::move(*r));
    }
    if (!s.missing_headers.empty()) {
      out.warnings.push_back(fmt::format(
          "{}: no value for header {}; add it with `kiv repo add {} --header NAME:VALUE`", s.url,
          fmt::join(s.missing_headers, ", "), s.url));
    }
  }
  out.index = index_listings(out.listings);
  return out;
}

// Candidates of one package are appended in listing order, and those from the same listing share
// one IndexedSource.
PackageIndex index_listings(const std::vector<FetchedListing>& listings) {
  PackageIndex index;
  for (const auto& f : listings) {
    auto source =
        std::make_shared<const IndexedSource>(IndexedSource{f.source.url, f.source.is_builtin});
    index.sources.push_back(source);
    for (const auto& [name, versions] : f.listing->packages) {
      auto& list = index.packages[name];
      for (const auto& [key, listed] : versions) list.push_back(Candidate{source, listed});
    }
  }
  return index;
}

}  // namespace kiv
