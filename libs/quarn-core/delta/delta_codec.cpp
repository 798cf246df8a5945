/*
 * Takes a delta from its stored form to the file it produces. open_delta() decrypts, decompresses
 * and checks the hash; the result can then go to apply_delta(), which returns the output as one
 * vector, or to apply_delta_into(), which streams rsync and bsdiff output to a sink and falls back
 * on apply_delta() for the rest. Messages from the appliers are only logged, and their failures
 * all become the same verification error.
 */
#include "quarn-core/delta/delta_codec.hpp"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>

#include "platform/delta/bsdiff.hpp"
#include "platform/delta/rsync.hpp"
#include "platform/delta/zucchini_apply.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/codec/bounded_decompress.hpp"
#include "quarn-core/crypto/object_cipher.hpp"

namespace quarn {

namespace {

namespace delta = orvane::platform::delta;
constexpr std::string_view kLog = "quarn::delta";

ContentError not_applied(const DeltaAlgorithm& algorithm, std::string_view why) {
  // The error kind carries no detail; what the applier said goes to the debug log.
  orvane::platform::log::debug(kLog, "delta did not apply",
                               {{"algorithm", algorithm.text()}, {"reason", std::string(why)}});
  return ContentError::delta_verify_failed();
}

}  // namespace

// The most bytes the encrypted, compressed delta may take. A known stored size needs only the tag
// added, so 1000 gives 1016; a stored size of 0 means unknown, and the bound is worked out from
// the uncompressed size.
std::uint64_t stored_delta_bound(const FilePatch& patch) {
  if (patch.stored_size != 0) return patch.stored_size + kTagSize;
  // Clamped to 1 TiB, which keeps the bounds and the sum below far from overflowing 64 bits; a
  // larger delta_size gets the bound of 1 TiB.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(patch.delta_size, std::uint64_t{1} << 40));
  // The patch's compression is not looked at here, so the larger of the two worst cases has to do.
  return std::max<std::uint64_t>(ZSTD_compressBound(n), lzma_stream_buffer_bound(n)) + kTagSize;
}

std::expected<orvane::platform::memory::ByteBuffer, ContentError> decompress_delta(
    Compression compression, std::span<const std::uint8_t> stored, std::uint64_t bound) {
  std::expected<orvane::platform::memory::ByteBuffer, std::string> out;
  switch (compression.kind) {
    case Compression::Kind::zstd:
      out = zstd_decompress_bounded(stored, bound);
      break;
    case Compression::Kind::xz:
      out = xz_decompress_bounded(stored, bound);
      break;
    case Compression::Kind::unknown:
      // Returns at once, so that an unknown format is told apart from data that failed to
      // decompress.
      return std::unexpected(ContentError::unsupported_patch_compression(compression.text()));
  }
  if (!out) return std::unexpected(ContentError::decompression_failed(std::move(out.error())));
  return std::move(*out);
}

// Takes the body by value because it is decrypted in place. The tag is verified before the
// decompressor sees any of the bytes, and delta_size limits what decompression may produce.
std::expected<orvane::platform::memory::ByteBuffer, ContentError> open_delta(
    std::vector<std::uint8_t> body, const Key& delta_key, const Multihash& delta_hash,
    Compression compression, std::uint64_t delta_size) {
  if (!decrypt_object_in_place(delta_key, delta_hash, body))
    return std::unexpected(ContentError::decryption_failed());
  auto delta = decompress_delta(compression, body, delta_size);
  if (!delta) return delta;
  // delta_hash is the digest of the decompressed delta, so it can be compared only now, although
  // the same digest already supplied the nonce for decryption.
  const Multihash got = Multihash::of(*delta);
  if (got != delta_hash)
    return std::unexpected(ContentError::chunk_hash_mismatch(delta_hash.text(), got.text()));
  return delta;
}

std::expected<std::vector<std::uint8_t>, ContentError> apply_delta(
    DeltaAlgorithm algorithm, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> patch, std::uint64_t max_output) {
  // Each applier returns its output directly on success; only a failed one leaves its message here
  // and reaches the end of the function.
  std::string why;
  switch (algorithm.kind) {
    case DeltaAlgorithm::Kind::rsync:
      if (auto r = delta::apply_rsync_delta(base, patch, max_output))
        return std::move(*r);
      else
        why = r.error().message();
      break;
    case DeltaAlgorithm::Kind::bsdiff:
      if (auto r = delta::apply_bsdiff_patch(base, patch, max_output))
        return std::move(*r);
      else
        why = r.error().message();
      break;
    case DeltaAlgorithm::Kind::zucchini:
      if (auto r = delta::apply_zucchini(base, patch, max_output))
        return std::move(*r);
      else
        why = r.error().message();
      break;
    case DeltaAlgorithm::Kind::unknown:
      // An unknown algorithm keeps its own error and does not go through not_applied().
      return std::unexpected(ContentError::unsupported_patch_algorithm(algorithm.text()));
  }
  return std::unexpected(not_applied(algorithm, why));
}

// Output may already have reached the sink when this fails, so the caller must discard what it
// took.
std::expected<void, ContentError> apply_delta_into(DeltaAlgorithm algorithm,
                                                   std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> patch,
                                                   std::uint64_t max_output,
                                                   const delta::DeltaSink& sink) {
  if (algorithm.kind == DeltaAlgorithm::Kind::rsync) {
    auto r = delta::apply_rsync_delta(delta::RsyncBase::memory(base),
                                      delta::RsyncDelta::memory(patch), max_output, sink);
    if (!r) return std::unexpected(not_applied(algorithm, r.error().message()));
    return {};
  }
  if (algorithm.kind == DeltaAlgorithm::Kind::bsdiff) {
    auto r = delta::apply_bsdiff_patch(base, patch, max_output, sink);
    if (!r) return std::unexpected(not_applied(algorithm, r.error().message()));
    return {};
  }
  // Zucchini's result is made whole in memory and handed over in one call. An unknown algorithm
  // comes this way too and gets its error from apply_delta().
  auto whole = apply_delta(algorithm, base, patch, max_output);
  if (!whole) return std::unexpected(std::move(whole.error()));
  // An empty result makes no call to the sink. A refusal is reported as a failed verification,
  // since the sink gives no reason; apply_delta_job() puts its own write error in its place.
  if (!whole->empty() && !sink(*whole)) return std::unexpected(ContentError::delta_verify_failed());
  return {};
}

}  // namespace quarn
