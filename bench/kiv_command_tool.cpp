// Package-manager commands as a command, for bench/kiv_command_bench.sh: the commands' own code
// over a kiv home whose built-in listing is cached, without a window.
//
//   kiv_command_tool cache HOME REGISTRY LISTING    put LISTING in the cache as REGISTRY/kiv.json
//   kiv_command_tool browse HOME REGISTRY SEARCH    one kiv_browse search; prints the rows found
//   kiv_command_tool project HOME REGISTRY PATH N   N kiv_project requests for one project
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "config/app_config.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv/browse.hpp"
#include "kiv/projects.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

// Stands in for the launcher's window: emitted events are dropped but reported as delivered, and
// run_on_main calls the function at once on the calling thread, before it returns.
class BenchApp final : public orvane::AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view,
                                        const orvane::platform::json::Value&) override {
    return {};
  }
  void show_main_window() override {}
  void restart() override {}
  void exit(int) override {}
  std::expected<void, std::string> open_external(const std::string&) override { return {}; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  orvane::platform::runtime::Runtime& runtime() override { return runtime_; }
  orvane::ManagedState& managed() override { return managed_; }

 private:
  // Declared before runtime_, so it is destroyed after it.
  orvane::ManagedState managed_;
  orvane::platform::runtime::Runtime runtime_{2, 2};
};

// The registry address is handed over as an environment entry, so it passes through
// load_app_config like a configured one. In main the app is declared before the state and so
// outlives it.
std::shared_ptr<orvane::AppState> make_state(BenchApp& app, const std::string& registry) {
  const std::vector<orvane::config::EnvVar> env = {{"PELLIX__KIV__REGISTRY_URL", registry}};
  auto config = orvane::config::load_app_config(env);
  auto builtin = config.api;
  return std::make_shared<orvane::AppState>(config, builtin, orvane::core::Settings{},
                                            orvane::state::LauncherState{},
                                            orvane::platform::log::ReloadHandle{}, app);
}

}  // namespace

int main(int argc, char** argv) {
  // Each mode takes at least one argument after REGISTRY, so argv[4] can be read below without
  // another check; project tests for N itself.
  if (argc < 5) {
    std::fprintf(stderr, "usage: kiv_command_tool cache|browse|project HOME REGISTRY ...\n");
    return 2;
  }
  const std::string mode = argv[1], home = argv[2], registry = argv[3];
  ::setenv("KIV_HOME", home.c_str(), 1);
  if (mode == "cache") {
    std::ifstream in(argv[4], std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cache file's path follows from HOME and this address, so REGISTRY has to be spelled
    // alike from run to run to name the same file.
    const std::string url = registry + "/kiv.json";
    const auto file = kiv::listing_cache_file(kiv::listings_cache_dir(home), url);
    std::filesystem::create_directories(file.parent_path());
    return kiv::write_cache_file(file, url, std::nullopt, "2026-01-01T00:00:00Z", body) ? 0 : 1;
  }
  // Built after cache mode has returned, so that mode starts no runtime.
  BenchApp app;
  auto state = make_state(app, registry);
  if (mode == "browse") {
    auto view = orvane::kiv::browse(state, std::nullopt, std::string(argv[4]), false);
    if (!view) {
      std::fprintf(stderr, "%s\n", view.error().c_str());
      return 1;
    }
    std::printf("%zu\n", view->find("packages")->size());
    return 0;
  }
  if (mode == "project" && argc >= 6) {
    const int n = std::atoi(argv[5]);
    // All N requests share one state in one process, so start-up is paid once. The first failure
    // ends the run with 1.
    for (int i = 0; i < n; ++i) {
      auto detail = orvane::kiv::project_detail(state, argv[4]);
      if (!detail) {
        std::fprintf(stderr, "%s\n", detail.error().c_str());
        return 1;
      }
    }
    return 0;
  }
  // Reached by an unknown mode, and by project without N.
  return 2;
}
