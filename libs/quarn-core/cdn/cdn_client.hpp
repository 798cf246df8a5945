#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/byte_buffer.hpp"
#include "platform/sync/semaphore.hpp"
#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "quarn-core/cdn/buffer_pool.hpp"
#include "quarn-core/cdn/download_health.hpp"
#include "quarn-core/cdn/object_bound.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/version_manifest.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn {

// How long a client waits, and how often it tries. The defaults are the product's; tests make
// them short.
struct CdnTiming {
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest wait for a reply head, and between two pieces of its body.
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds initial_backoff{500};
  std::chrono::milliseconds max_backoff{30'000};
  unsigned max_retries = 4;
  // What one second of a Retry-After value lasts.
  std::chrono::milliseconds retry_after_second{1000};
  // A Retry-After is obeyed for at most this long per wait, and at most this many times per
  // fetch; beyond that the back-off schedule decides.
  std::chrono::seconds retry_after_cap{300};
  unsigned max_retry_after = 16;
  // How often a fetch consults its stop test while it waits or receives.
  std::chrono::milliseconds watch_interval{100};
};

using FetchResult = std::expected<std::vector<std::uint8_t>, ContentError>;
// A stored object's body as received (still sealed), in a buffer of the client's pool.
using SealedResult = std::expected<BufferPool::Buffer, ContentError>;
// A stored object's plaintext (still compressed), in a buffer of the client's pool.
using OpenedResult = std::expected<BufferPool::Buffer, ContentError>;
// What a fetch of a pre-signed URL (a manifest) may receive at most.
inline constexpr std::uint64_t kMaxUrlBody = std::uint64_t{256} << 20;
using FetchDone = std::function<void(FetchResult)>;
// A stored object's end: its body, and the room a body longer than its fetch's `max_body` took
// (none for one within it), held until dropped.
using SealedDone = std::function<void(SealedResult, orvane::platform::sync::Permits room)>;
// Consulted before each attempt and then every watch interval; true ends the fetch at once with
// Paused (its request closed, its permit given back). Must be cheap and thread-safe.
using FetchStop = std::function<bool()>;

// Fetches stored objects (chunks and deltas) below one build's block endpoint: one pool of
// connections, retries of transient failures with back-off or as Retry-After asks, an adaptive
// limit on objects in flight, a count of received bytes, and the application's bandwidth cap.
// Shared by every job of an install run. Errors show URLs without their query, and never the
// block headers.
//
// Every fetch names the most its body may hold: a reply that announces more, or sends more, is
// cut there and counts as a failed attempt. Redirects are followed up to five times, to https
// only (plain http only between loopback addresses); the block headers go along only while the
// origin stays the same.
class CdnClient {
 public:
  static std::expected<std::shared_ptr<CdnClient>, ContentError> create(
      std::string_view base_url, std::uint32_t expected_chunk_size, std::string_view user_agent,
      CdnTiming timing = {});
  CdnClient(const CdnClient&) = delete;
  CdnClient& operator=(const CdnClient&) = delete;
  // Fetches still running end with Network "the client was closed".
  ~CdnClient();

  // Both before the first fetch.
  void set_block_headers(std::vector<BlockHeader> headers);
  void set_rate_limiter(BandwidthLimiter limiter);

  const std::string& base_url() const;
  // Body bytes received so far by this client; the network sampler reads it.
  std::shared_ptr<std::atomic<std::uint64_t>> received_bytes() const;
  // Whether the downloads get anywhere: failed attempts with no byte arriving since.
  std::shared_ptr<const DownloadHealth> health() const;
  // The adaptive limit on objects in flight now.
  unsigned concurrency_limit() const;

  // The buffers stored objects are received into. A caller done with one it was given may hand
  // it back here for the next fetch.
  BufferPool& buffers() const;

  // GET of the base URL followed by `path` (which begins with "/"), with the block headers,
  // taking at most `max_body` bytes of body. `done` runs once, on the client's network thread,
  // and must not block.
  void fetch_object_async(std::string_view path, std::uint64_t max_body, FetchStop stop,
                          FetchDone done);
  // The same for a stored object, received into a buffer of the pool of the class of `expected`
  // bytes (or of what the reply announces, when that is more), and handed over as it came. A
  // body longer than `max_body` but within `longer` is taken once no other such body of this
  // client is held (its transfer waits meanwhile), and comes with that room: what the caller's
  // share of memory does not cover is one object at a time, and only the object's own bytes tell
  // a wrong length in its list from a server that sends more than the object.
  void fetch_sealed_async(std::string_view path, std::uint64_t max_body, std::uint64_t expected,
                          std::uint64_t longer, FetchStop stop, SealedDone done);
  // The same, opened as it arrives: each piece of the body is decrypted under `key` from the
  // HTTP client's own receive buffer straight into the buffer of the pool, so that no byte
  // received is copied first and gone over again, and `done` has the plaintext (still
  // compressed), or DecryptionFailed, with no retry of the client's, when the tag does not
  // verify (no unverified plaintext is handed over).
  void fetch_opened_async(std::string_view path, const Key& key, const Multihash& hash,
                          std::uint64_t max_body, std::uint64_t expected, std::uint64_t longer,
                          FetchStop stop, SealedDone done);
  // A pre-signed URL (a manifest): no block headers, the same retries.
  void fetch_url_async(std::string_view url, std::uint64_t max_body, FetchStop stop,
                       FetchDone done);
  // Blocking forms; never to be called from a `done` callback.
  FetchResult fetch_object(std::string_view path, std::uint64_t max_body, FetchStop stop = {});
  FetchResult fetch_url(std::string_view url, std::uint64_t max_body = kMaxUrlBody,
                        FetchStop stop = {});
  // The chunk's object of `length` plaintext bytes, opened under its key as it arrives (still
  // compressed): DecryptionFailed when it does not open.
  OpenedResult fetch_chunk(std::string_view depot_id, const Digest& digest, const Key& chunk_key,
                           std::uint64_t length, FetchStop stop = {});

 private:
  CdnClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The update task's settings of the handle it makes (CdnClient::create) for each run.
std::shared_ptr<CdnClient> with_block_headers(std::shared_ptr<CdnClient> client,
                                              std::vector<BlockHeader> headers);
std::shared_ptr<CdnClient> with_rate_limiter(std::shared_ptr<CdnClient> client,
                                             const BandwidthLimiter& limiter);

}  // namespace quarn
