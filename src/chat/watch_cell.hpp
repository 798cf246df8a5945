#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::chat {

// A single-value broadcast cell: the conversation the interface has open. It keeps one value
// and a version that advances on every real change; each reader knows the version it saw last.
class WatchCell {
 public:
  class Reader {
   public:
    explicit Reader(const WatchCell& cell) : cell_(&cell) {}
    // Whether the value changed since this reader last marked it seen.
    bool changed() const;
    // The current value, marked seen.
    std::optional<std::string> read_seen();

   private:
    const WatchCell* cell_;
    std::uint64_t seen_ = 0;
  };

  // Replaces the value when it differs; false (and nobody woken) when it is the same.
  bool set(std::optional<std::string> value);
  std::optional<std::string> current() const;
  std::uint64_t version() const;
  Reader reader() const { return Reader(*this); }
  // Called (without the lock) after every real change. Empty to remove.
  void set_listener(std::function<void()> listener);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
  // Starts at 1 so that a fresh reader (seen 0) reads the current value as new.
  std::uint64_t version_ = 1;
  std::function<void()> listener_;
};

}  // namespace orvane::chat
