/*
 * Gathers staged files and moves from several threads under one mutex.
 */
#include "quarn-core/run/staging.hpp"

namespace quarn {

void Staging::add(StagedFile f) {
  const std::lock_guard lock(mutex_);
  files_.push_back(std::move(f));
}

void Staging::add(StagedMove m) {
  const std::lock_guard lock(mutex_);
  moves_.push_back(std::move(m));
}

std::vector<StagedFile> Staging::take_files() {
  const std::lock_guard lock(mutex_);
  // The list is moved into the result before the lock is released, so no add can interleave.
  return std::move(files_);
}

std::vector<StagedMove> Staging::take_moves() {
  const std::lock_guard lock(mutex_);
  return std::move(moves_);
}

}  // namespace quarn
