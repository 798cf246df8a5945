#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kiv-core/repo/context.hpp"

namespace kiv::testing {

// A registry credential with fixed answers, counting how often it is asked.
class ScriptedCredential : public RegistryCredential {
 public:
  ScriptedCredential(std::optional<std::string> now,
                     std::optional<std::string> refreshed = std::nullopt)
      : now_(std::move(now)), refreshed_(std::move(refreshed)) {}
  std::expected<std::optional<std::string>, KivError> authorization() override {
    ++asked;
    // The count rises before this check, so failed requests are counted too.
    // refresh_authorization() does not look at fail.
    if (fail) return std::unexpected(KivError(KivError::Auth{*fail}));
    return now_;
  }
  std::expected<std::optional<std::string>, KivError> refresh_authorization() override {
    ++refreshes;
    return refreshed_;
  }
  std::atomic<int> asked{0};
  std::atomic<int> refreshes{0};
  std::optional<std::string> fail;

 private:
  std::optional<std::string> now_, refreshed_;
};

// A header-secret lookup over a map of (URL, name) → value.
inline std::shared_ptr<const HeaderSecretLookup> lookup_of(
    std::map<std::pair<std::string, std::string>, std::string> values) {
  // The map is moved into the callable, which then owns it. Both parts of the key must match
  // exactly; an unknown pair gives nullopt.
  return std::make_shared<const HeaderSecretLookup>(
      [values = std::move(values)](std::string_view url,
                                   std::string_view name) -> std::optional<std::string> {
        auto it = values.find({std::string(url), std::string(name)});
        if (it == values.end()) return std::nullopt;
        return it->second;
      });
}

// A progress reporter that keeps every call.
class RecordingProgress {
 public:
  std::shared_ptr<const ProgressReporter> reporter() {
    // The callable holds a plain pointer to this recorder, so the recorder must outlive every copy
    // of the reporter.
    return std::make_shared<const ProgressReporter>(
        [this](std::string_view name, std::uint64_t done, std::optional<std::uint64_t> total) {
          const std::lock_guard lock(mutex_);
          calls_.emplace_back(std::string(name), done, total);
        });
  }
  // Returns a copy made under the lock, so the caller can read it while further calls arrive.
  std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> calls_;
};

}  // namespace kiv::testing
