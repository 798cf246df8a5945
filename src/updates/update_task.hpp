#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_error.hpp"
#include "platform/error/context_error.hpp"
#include "quarn-core/cdn/bandwidth_limiter.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "updates/app_progress_sink.hpp"
#include "updates/install_outcome.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::updates {

// What one update run works with, as the install request hands it over.
struct UpdateTaskInputs {
  AppHandle* app = nullptr;  // none: no plan event and no network samples
  std::string api_base_url;
  std::optional<std::string> token;
  std::filesystem::path install_dir;
  std::string game_id;
  std::string branch;
  std::shared_ptr<AppProgressSink> sink;
  quarn::PauseFlag pause;
  quarn::BandwidthLimiter limiter{4194304};
  quarn::RunTuning tuning;
  quarn::CdnTiming cdn_timing;
  // Other games' install folders: nothing inside them is swept (Installation::foreign_folders).
  std::vector<std::filesystem::path> foreign_folders;
};

// A failed run: the chain of texts, outermost first, and the store API's error when the version
// manifest request failed, kept so that an expired or banned session can be recognised.
struct UpdateTaskError {
  platform::ContextError chain;
  std::optional<api::ApiError> api;

  const std::string& message() const { return chain.message(); }
};

// Installs or updates one game on one branch in one directory, from the store's version
// manifest to the written install state. Blocks until the run has ended.
std::expected<InstallOutcome, UpdateTaskError> run_update_task(const UpdateTaskInputs& inputs);

}  // namespace orvane::updates
