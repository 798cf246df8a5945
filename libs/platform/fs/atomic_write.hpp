#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::platform::fs {

struct AtomicWriteError {
  enum class Stage {
    no_parent,   // the target has no parent folder; path is the target
    create_dir,  // the parent folder could not be created; path is the parent
    write_temp,  // the temporary file could not be created, written or flushed; path is it
    rename,      // the temporary file could not replace the target; path is the target
    flush_dir,   // the target was replaced, but its folder could not be flushed, so the
                 // replacement may not outlive a crash; path is the folder
  };
  Stage stage;
  std::filesystem::path path;
  std::string cause;  // the system's error text
  int code = 0;       // the system's error number; 0 when the failure is not the system's
};

// Replaces `target` with `bytes` so that a reader, or a crash at any moment, sees either the
// old content or the new, never a torn file: the bytes go to a temporary file with a unique
// name in the target's folder (created exclusively, never through a symbolic link), which is
// flushed to stable storage, renamed over the target, and the folder is flushed too; a folder
// that cannot be flushed fails the write (flush_dir), the target already replaced. Missing
// parent folders are created. On failure the temporary file is removed. With `exact_mode` the
// file gets `mode` itself rather than `mode` less the umask (an executable keeping its bits).
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        std::string_view bytes,
                                                        mode_t mode = 0666,
                                                        bool exact_mode = false);
// The same with the content written by `fill` into the temporary file's descriptor: for content
// that is not held in memory. `fill` answers false with errno set when it fails.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::function<bool(int fd)>& fill,
                                                        mode_t mode = 0666,
                                                        bool exact_mode = false);

// Removes the temporary files that write_file_atomic left beside `target` when the process was
// killed mid-write: regular files named as it names them, last changed longer than `older_than`
// ago (so that a write in flight in another process is left alone). Gives how many it removed.
std::size_t sweep_stale_temporaries(const std::filesystem::path& target,
                                    std::chrono::seconds older_than);

// A name that no other process will pick: `prefix`, a dot, 12 random letters and digits, `suffix`.
std::string unique_name(std::string_view prefix, std::string_view suffix);

}  // namespace orvane::platform::fs
