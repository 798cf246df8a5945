#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quarn {

// A file an install run gave up on, with the message of its last failure.
struct QuarantinedFile {
  std::string path;
  std::string error;
  // The operating system's error when the file was given up for one, so that callers can tell
  // a refused write from a file held by another program.
  std::error_code io = {};
  // Given up because the build's own data disagrees (its manifest and its chunks), not because
  // of the network or the disk: no later attempt gets other bytes.
  bool damaged_build = false;

  bool operator==(const QuarantinedFile&) const = default;
};

// What a run lacked on the install directory's disk: the bytes it still has to write there, the
// bytes free, what the folder's part files take, and whether the disk filled while the run
// wrote (rather than being found too small before it began).
struct DiskRoom {
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
  std::uint64_t staged = 0;
  bool filled_during_run = false;
  // How many more files the file system takes, when the disk said it was full with `free`
  // above `needed` and the system can tell.
  std::optional<std::uint64_t> free_files = std::nullopt;

  bool operator==(const DiskRoom&) const = default;
};

// The content engine's error. Kinds are declared in the order of their numeric codes; message()
// is the only text the interface ever shows.
class ContentError {
 public:
  enum class Kind : std::uint8_t {
    depot_hash_mismatch,
    chunk_hash_mismatch,
    root_hash_mismatch,
    delta_verify_failed,
    delta_failed,
    unsupported_patch_algorithm,
    unsupported_patch_compression,
    patch_manifest_too_new,
    missing_patch_url,
    missing_chunk_key,
    invalid_hash,
    encryption_failed,
    decryption_failed,
    path_traversal,
    manifest_parse,
    io,
    network,
    cdn_status,
    cdn_retries_exhausted,
    paused,
    file_path_collision,
    case_conflict,
    compression_failed,
    decompression_failed,
    invalid_symlink_target,
    relocate,
    quarantined,
    download_stalled,
  };

  static ContentError depot_hash_mismatch() { return ContentError(Kind::depot_hash_mismatch); }
  static ContentError chunk_hash_mismatch(std::string expected, std::string got);
  static ContentError root_hash_mismatch() { return ContentError(Kind::root_hash_mismatch); }
  static ContentError delta_verify_failed() { return ContentError(Kind::delta_verify_failed); }
  static ContentError delta_failed(std::string text);
  static ContentError unsupported_patch_algorithm(std::string text);
  static ContentError unsupported_patch_compression(std::string text);
  static ContentError patch_manifest_too_new(std::uint32_t found, std::uint32_t supported);
  static ContentError missing_patch_url(std::string depot_id);
  static ContentError missing_chunk_key() { return ContentError(Kind::missing_chunk_key); }
  static ContentError invalid_hash() { return ContentError(Kind::invalid_hash); }
  static ContentError encryption_failed() { return ContentError(Kind::encryption_failed); }
  static ContentError decryption_failed() { return ContentError(Kind::decryption_failed); }
  static ContentError path_traversal(std::string path);
  static ContentError manifest_parse(std::string text);
  // The operating system's error, shown as "No such file or directory (os error 2)".
  static ContentError io(std::error_code ec);
  // An I/O failure that has only a text (a task that ended abnormally, a failed check).
  static ContentError io(std::string text);
  // The operating system's error in the engine's own words (a refusal made before the system
  // would have failed the same way).
  static ContentError io(std::error_code ec, std::string text);
  // Io of "no space on device", in the engine's words, with the room the run lacked.
  static ContentError no_room(DiskRoom room, std::string text);
  static ContentError network(std::string text);
  static ContentError cdn_status(std::uint16_t status, std::string url);
  static ContentError cdn_retries_exhausted(std::string url, std::string last_error);
  static ContentError paused() { return ContentError(Kind::paused); }
  static ContentError file_path_collision(std::string path, std::string depot_a,
                                          std::string depot_b);
  static ContentError case_conflict(std::string path_a, std::string path_b);
  static ContentError compression_failed(std::string text);
  static ContentError decompression_failed(std::string text);
  static ContentError invalid_symlink_target(std::string text);
  static ContentError relocate(std::string text);
  static ContentError quarantined(std::vector<QuarantinedFile> files);
  // The downloads failed for `seconds` with no byte arriving: the run gave up on the server.
  static ContentError download_stalled(std::uint32_t seconds, std::string last_error);

  Kind kind() const { return kind_; }
  std::string message() const;

  // The fields, by the names the kinds give them; a field a kind does not have is empty.
  const std::string& expected() const { return a_; }     // chunk_hash_mismatch
  const std::string& got() const { return b_; }          // chunk_hash_mismatch
  const std::string& detail() const { return a_; }       // the kinds with one text
  const std::string& path() const { return a_; }         // path_traversal, file_path_collision
  const std::string& depot_id() const { return a_; }     // missing_patch_url
  const std::string& url() const { return a_; }          // cdn_status, cdn_retries_exhausted
  const std::string& last_error() const { return b_; }   // cdn_retries_exhausted, download_stalled
  std::uint32_t stalled_seconds() const { return n1_; }  // download_stalled
  const std::string& depot_a() const { return b_; }      // file_path_collision
  const std::string& depot_b() const { return c_; }      // file_path_collision
  const std::string& path_a() const { return a_; }       // case_conflict
  const std::string& path_b() const { return b_; }       // case_conflict
  std::uint16_t status() const { return static_cast<std::uint16_t>(n1_); }
  std::uint32_t found() const { return n1_; }
  std::uint32_t supported() const { return n2_; }
  const std::error_code& io_error() const { return io_; }
  const std::vector<QuarantinedFile>& files() const { return files_; }
  const std::optional<DiskRoom>& room() const { return room_; }  // no_room

  bool operator==(const ContentError&) const = default;

 private:
  explicit ContentError(Kind k) : kind_(k) {}
  ContentError(Kind k, std::string a, std::string b = {}, std::string c = {})
      : kind_(k), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)) {}

  Kind kind_;
  std::string a_, b_, c_;
  std::uint32_t n1_ = 0, n2_ = 0;
  std::error_code io_;
  std::vector<QuarantinedFile> files_;
  std::optional<DiskRoom> room_;
};

}  // namespace quarn
