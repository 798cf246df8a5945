/*
 * Gathers what is known of an Accelerator install into the one JSON object that the screens show.
 * build_accelerator_status first does the slow work (port probe, storage walk, project rows,
 * version, password lookup) and then writes the keys in order from those results.
 * accelerator_reachable and accelerator_places supply the running flag and the places to open.
 * Parts that are not known become null, so the keys stay the same for each install.
 */
#include "kiv-core/accelerator/accelerator_status.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/accelerator_storage.hpp"
#include "kiv-core/accelerator/accelerator_version.hpp"
#include "kiv-core/accelerator/admin_password.hpp"
#include "kiv-core/accelerator/port_probe.hpp"
#include "kiv-core/accelerator/project_linking.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/value.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
namespace text = orvane::platform::text;

namespace {

// Linux paths are plain bytes, while JSON text is UTF-8, so bytes that do not convert are replaced
// rather than failing the whole status.
json::Value path_or_null(const std::optional<fs::path>& p) {
  return p ? json::Value(text::to_utf8_lossy(p->string())) : json::Value();
}

json::Value text_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

std::optional<std::string> lossy_path(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return text::to_utf8_lossy(p->string());
}

}  // namespace

AcceleratorPlaces accelerator_places(const AcceleratorInstall& install) {
  AcceleratorPlaces out;
  // The address is always the loopback one, so it only makes sense with an executable on this
  // machine.
  if (install.executable)
    out.dashboard_url = fmt::format("http://127.0.0.1:{}/dashboard", install.http_port);
  out.install_dir = lossy_path(install.install_dir);
  out.storage_dir = lossy_path(install.storage_dir);
  // A failed lookup of the kiv home is treated like a missing file: the path stays unset and no
  // error is reported.
  if (auto path = installer_path(); path && is_file_at(*path))
    out.installer_path = text::to_utf8_lossy(path->string());
  return out;
}

// A local install is probed on its protobuf port, and its endpoint is not consulted; without an
// executable the answer is false with no probe. For a remote one the endpoint text decides, and
// having none also means false.
bool accelerator_reachable(const AcceleratorInstall& install) {
  if (install.local) {
    return install.executable &&
           probe_local_port(install.protobuf_port, std::chrono::milliseconds(400));
  }
  return install.endpoint && probe_endpoint(*install.endpoint, std::chrono::milliseconds(800));
}

json::Value build_accelerator_status(const AcceleratorInstall& install,
                                     const std::vector<std::string>& projects,
                                     const std::optional<AcceleratorMetrics>& metrics, bool light) {
  const bool running = accelerator_reachable(install);
  // Stays null, and is written as null, when the storage folder is unknown or the light form is
  // asked for.
  json::Value storage;
  if (install.storage_dir && !light)
    storage = storage_to_json(build_accelerator_storage(
        *install.storage_dir, install.config ? &*install.config : nullptr));
  json::Value rows = json::Value::array();
  std::uint64_t linked_count = 0;
  for (const auto& path : projects) {
    auto row = build_project_view(path, install.prefs, install.endpoint);
    // The count has to be taken before the row is moved, since linked points into it. A row
    // without the member counts as not linked.
    if (const auto* linked = row.find("linked"); linked && linked->as_bool()) ++linked_count;
    rows.push(std::move(row));
  }
  std::optional<std::string> version;
  if (!light && install.executable) version = cached_accelerator_version(*install.executable);
  const auto& prefs = install.prefs;
  const AcceleratorPlaces places = accelerator_places(install);
  // The stored password is looked up only when an admin user name is set. Only the fact that it
  // exists goes into the status, not its text.
  const bool password_stored = prefs.admin_username && read_accelerator_password().has_value();

  json::Value out = json::Value::object();
  out.set("platform", "linux");
  out.set("canInstallHere", false);
  // The release passes through its text form and back, so release_json alone decides which members
  // it has; sha256 and size therefore do not appear.
  out.set("release", json::parse(release_json(accelerator_release())).value());
  out.set("prefs", accelerator_prefs_to_json(prefs));
  out.set("termsAccepted", prefs.terms_accepted.has_value());
  out.set("installed", install.executable.has_value());
  out.set("executable", path_or_null(install.executable));
  out.set("installDir", text_or_null(places.install_dir));
  out.set("storageDir", text_or_null(places.storage_dir));
  out.set("version", text_or_null(version));
  if (install.service) {
    json::Value service = json::Value::object();
    service.set("name", install.service->name);
    service.set("state", service_state_word(install.service->state));
    out.set("service", std::move(service));
  } else {
    out.set("service", json::Value());
  }
  out.set("running", running);
  out.set("endpoint", text_or_null(install.endpoint));
  out.set("local", install.local);
  out.set("protobufPort", static_cast<unsigned>(install.protobuf_port));
  out.set("httpPort", static_cast<unsigned>(install.http_port));
  out.set("dashboardUrl", text_or_null(places.dashboard_url));
  out.set("metrics", metrics ? metrics_to_json(*metrics) : json::Value());
  out.set("storage", std::move(storage));
  out.set("projects", std::move(rows));
  out.set("linkedCount", linked_count);
  out.set("adminUsername", text_or_null(prefs.admin_username));
  out.set("adminPasswordStored", password_stored);
  out.set("installerPath", text_or_null(places.installer_path));
  return out;
}

}  // namespace kiv::accelerator
