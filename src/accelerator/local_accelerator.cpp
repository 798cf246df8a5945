#include "accelerator/local_accelerator.hpp"

#include "accelerator/accelerator_view.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"
#include "kiv-core/accelerator/port_probe.hpp"
#include "platform/process/run_deadline.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;
namespace json = platform::json;

LocalAccelerator detect_local_accelerator(const LoadedPrefs& prefs) {
  const auto install = accel::detect_accelerator_install(prefs.accelerator);
  LocalAccelerator out;
  out.executable = install.executable;
  out.service = install.service.has_value();
  out.protobuf_port = install.protobuf_port;
  return out;
}

accel::ClearingTools clearing_tools() {
  accel::ClearingTools tools;
  tools.agent_answers = &accel::probe_local_port;
  tools.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    return platform::process::run_command_with_deadline(
        argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), deadline);
  };
  return tools;
}

namespace {

std::optional<std::string> text_member(const json::Value& view, std::string_view key) {
  const json::Value* v = view.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

std::expected<ViewForPages, std::string> accelerator_view_json(AppHandle& app) {
  auto view = build_accelerator_view(app, false);
  if (!view) return std::unexpected(view.error());
  ViewForPages out;
  out.places.dashboard_url = text_member(*view, "dashboardUrl");
  out.places.install_dir = text_member(*view, "installDir");
  out.places.storage_dir = text_member(*view, "storageDir");
  out.places.installer_path = text_member(*view, "installerPath");
  out.json = std::move(*view);
  return out;
}

}  // namespace orvane::accelerator
