/*
 * Builds the content engine's error values and turns them into text. Each factory stores a kind
 * and puts its arguments into a few slots shared by all kinds (a_, b_, c_, n1_, n2_), so a slot's
 * meaning depends on the kind. message() switches on the kind and reads the same slots back; a
 * factory, its case there and the accessors in the header must therefore agree on which slot holds
 * what. Error codes, disk room and file lists travel beside the texts.
 */
#include "quarn-core/error/content_error.hpp"

#include <fmt/format.h>

#include "platform/error/context_error.hpp"

namespace quarn {

// The braced return picks the private constructor that fills a_, b_ and c_ in order: swapping the
// two arguments would still compile, but would swap expected() and got() and the message with
// them.
ContentError ContentError::chunk_hash_mismatch(std::string expected, std::string got) {
  return {Kind::chunk_hash_mismatch, std::move(expected), std::move(got)};
}
ContentError ContentError::delta_failed(std::string text) {
  return {Kind::delta_failed, std::move(text)};
}
ContentError ContentError::unsupported_patch_algorithm(std::string text) {
  return {Kind::unsupported_patch_algorithm, std::move(text)};
}
ContentError ContentError::unsupported_patch_compression(std::string text) {
  return {Kind::unsupported_patch_compression, std::move(text)};
}
// The numbers go in after construction, since the constructors take only texts; n1_ is the version
// found and n2_ the highest one supported.
ContentError ContentError::patch_manifest_too_new(std::uint32_t found, std::uint32_t supported) {
  ContentError e(Kind::patch_manifest_too_new);
  e.n1_ = found;
  e.n2_ = supported;
  return e;
}
ContentError ContentError::missing_patch_url(std::string depot_id) {
  return {Kind::missing_patch_url, std::move(depot_id)};
}
ContentError ContentError::path_traversal(std::string path) {
  return {Kind::path_traversal, std::move(path)};
}
ContentError ContentError::manifest_parse(std::string text) {
  return {Kind::manifest_parse, std::move(text)};
}
// The text is made here, once, from the code; the code itself is kept as well, so that callers can
// test io_error() instead of reading the message.
ContentError ContentError::io(std::error_code ec) {
  ContentError e(Kind::io, orvane::platform::os_error_text(ec));
  e.io_ = ec;
  return e;
}
// io_ stays empty here, so io_error() tests false although the kind is io.
ContentError ContentError::io(std::string text) {
  return {Kind::io, std::move(text)};
}
// message() prints only the given text; the code can be reached through io_error() alone.
ContentError ContentError::io(std::error_code ec, std::string text) {
  ContentError e(Kind::io, std::move(text));
  e.io_ = ec;
  return e;
}
// Built through io(), so the kind stays io and io_error() reports a full device: code that knows
// nothing of room() handles it like any other write that found no space.
ContentError ContentError::no_room(DiskRoom room, std::string text) {
  ContentError e = io(std::make_error_code(std::errc::no_space_on_device), std::move(text));
  e.room_ = room;
  return e;
}
ContentError ContentError::network(std::string text) {
  return {Kind::network, std::move(text)};
}
// The status is widened into n1_, and status() narrows it back without loss because it came in as
// 16 bits.
ContentError ContentError::cdn_status(std::uint16_t status, std::string url) {
  ContentError e(Kind::cdn_status, std::move(url));
  e.n1_ = status;
  return e;
}
ContentError ContentError::cdn_retries_exhausted(std::string url, std::string last_error) {
  return {Kind::cdn_retries_exhausted, std::move(url), std::move(last_error)};
}
// The one kind that fills all three texts: the path in a_, the two depots in b_ and c_.
ContentError ContentError::file_path_collision(std::string path, std::string depot_a,
                                               std::string depot_b) {
  return {Kind::file_path_collision, std::move(path), std::move(depot_a), std::move(depot_b)};
}
ContentError ContentError::case_conflict(std::string path_a, std::string path_b) {
  return {Kind::case_conflict, std::move(path_a), std::move(path_b)};
}
ContentError ContentError::compression_failed(std::string text) {
  return {Kind::compression_failed, std::move(text)};
}
ContentError ContentError::decompression_failed(std::string text) {
  return {Kind::decompression_failed, std::move(text)};
}
ContentError ContentError::invalid_symlink_target(std::string text) {
  return {Kind::invalid_symlink_target, std::move(text)};
}
ContentError ContentError::relocate(std::string text) {
  return {Kind::relocate, std::move(text)};
}
// No text is stored, so detail() is empty; message() makes the summary from files_ on each call.
ContentError ContentError::quarantined(std::vector<QuarantinedFile> files) {
  ContentError e(Kind::quarantined);
  e.files_ = std::move(files);
  return e;
}

// The first text is left empty on purpose: last_error() reads b_, as it does for
// cdn_retries_exhausted.
ContentError ContentError::download_stalled(std::uint32_t seconds, std::string last_error) {
  ContentError e(Kind::download_stalled, {}, std::move(last_error));
  e.n1_ = seconds;
  return e;
}

namespace {

// The summary of a run that gave files up: a download failed, unless every file failed on the
// disk or on the build's own data.
std::string quarantine_summary(const std::vector<QuarantinedFile>& files) {
  // An error code converts to true when its value is not zero, so a file without a system error
  // does not count as local.
  const auto local = [](const QuarantinedFile& f) { return static_cast<bool>(f.io); };
  const QuarantinedFile* first_local = nullptr;
  const QuarantinedFile* first_damaged = nullptr;
  for (const auto& f : files) {
    // Tested before the disk error, so a file that carries both counts as damaged.
    if (f.damaged_build) {
      if (first_damaged == nullptr) first_damaged = &f;
    } else if (local(f)) {
      if (first_local == nullptr) first_local = &f;
    } else {
      // One file with neither mark settles the text for the whole list, wherever it stands: with
      // one disk failure, one damaged file and one such file, the text speaks of downloads and
      // counts 3.
      return fmt::format("{} file(s) quarantined due to persistent download failures",
                         files.size());
    }
  }
  // A disk failure goes before damage, whatever their order in the list. With a damaged file first
  // and a disk failure second, the disk failure's path and system error are shown, and the count
  // of 2 covers both.
  if (first_local != nullptr) {
    return fmt::format("{} file(s) quarantined: {} could not be written to the disk: {}",
                       files.size(), first_local->path,
                       orvane::platform::os_error_text(first_local->io));
  }
  if (first_damaged != nullptr) {
    return fmt::format(
        "{} file(s) quarantined: the store's copy does not match its file list, first {}",
        files.size(), first_damaged->path);
  }
  // Reached only with an empty list, since each file either returns above or leaves one of the
  // pointers set; the count shown is then 0.
  return fmt::format("{} file(s) quarantined due to persistent download failures", files.size());
}

}  // namespace

std::string ContentError::message() const {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // kind that was given no text.
  switch (kind_) {
    case Kind::depot_hash_mismatch:
      return "depot hash mismatch";
    case Kind::chunk_hash_mismatch:
      return fmt::format("chunk hash mismatch: expected {}, got {}", a_, b_);
    case Kind::root_hash_mismatch:
      return "root hash mismatch after assembly";
    case Kind::delta_verify_failed:
      return "delta verify failed";
    case Kind::delta_failed:
      return fmt::format("delta generation/apply failed: {}", a_);
    case Kind::unsupported_patch_algorithm:
      return fmt::format("unsupported patch algorithm: {}", a_);
    case Kind::unsupported_patch_compression:
      return fmt::format("unsupported patch compression: {}", a_);
    case Kind::patch_manifest_too_new:
      return fmt::format("patch manifest is version {}, this build reads up to {}", n1_, n2_);
    case Kind::missing_patch_url:
      return fmt::format(
          "depot {}: no patch_url - manifests are presign-only; fetch the version manifest from "
          "the API",
          a_);
    case Kind::missing_chunk_key:
      return "missing chunk key in ck manifest";
    case Kind::invalid_hash:
      return "invalid multihash";
    case Kind::encryption_failed:
      return "encryption failed";
    case Kind::decryption_failed:
      return "decryption failed";
    case Kind::path_traversal:
      return fmt::format("path traversal: {}", a_);
    case Kind::manifest_parse:
      return fmt::format("manifest parse: {}", a_);
    case Kind::io:
      return fmt::format("io: {}", a_);
    case Kind::network:
      return fmt::format("network: {}", a_);
    case Kind::cdn_status:
      return fmt::format("cdn error: {} for {}", n1_, a_);
    case Kind::cdn_retries_exhausted:
      return fmt::format("cdn exhausted retries for {}: {}", a_, b_);
    case Kind::paused:
      return "operation paused";
    case Kind::file_path_collision:
      return fmt::format("file path collision: {} claimed by depots {} and {}", a_, b_, c_);
    case Kind::case_conflict:
      return fmt::format("case conflict: paths {} and {} differ only by case", a_, b_);
    case Kind::compression_failed:
      return fmt::format("compression failed: {}", a_);
    case Kind::decompression_failed:
      return fmt::format("decompression failed: {}", a_);
    case Kind::invalid_symlink_target:
      return fmt::format("invalid symlink target: {}", a_);
    case Kind::relocate:
      return fmt::format("relocate: {}", a_);
    case Kind::quarantined:
      return quarantine_summary(files_);
    case Kind::download_stalled:
      return fmt::format("download stalled: nothing came from the download server for {} s: {}",
                         n1_, b_);
  }
  // Every declared kind returns above; this covers a value outside the enumerators.
  return "content error";
}

}  // namespace quarn
