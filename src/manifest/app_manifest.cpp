/*
 * Assembles the launcher's compiled-in manifest: build_app_manifest fills an AppManifest from
 * constants, the deployment values and the asset set it is given, using helpers for the window and
 * the plugin configuration. The policy stored here is the base text;
 * content_security_policy_header adds the script hashes when a page is served.
 */
#include "manifest/app_manifest.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "config/release.hpp"
#include "manifest/content_security_policy.hpp"
#include "manifest/deployment.hpp"
#include "manifest/window_icon.hpp"

namespace orvane::manifest {

namespace {

namespace json = platform::json;

// Shared by the window title, the product name and the package identity, so the three cannot drift
// apart.
constexpr std::string_view kProductName = "Orvane Launcher";

// The opening size of 1280 by 800 lies above the minimum of 1100 by 720; keep it so when changing
// either.
WindowSpec main_window() {
  WindowSpec w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280;
  w.height = 800;
  w.min_width = 1100;
  w.min_height = 720;
  w.centered = true;
  w.decorations = false;  // the page draws its own title bar
  return w;
}

json::Value string_array(std::initializer_list<std::string_view> items) {
  json::Value a = json::Value::array();
  for (const auto item : items) a.push(json::Value(item));
  return a;
}

// Nested objects are filled before they are moved into their parent, so a new key must be set
// before that move. The result has the shape {"cli": {"args": []}, "deep-link": {"desktop":
// {"schemes": [...]}}, "updater": {...}}.
json::Value plugin_configuration() {
  json::Value cli = json::Value::object();
  cli.set("args", json::Value::array());

  json::Value desktop = json::Value::object();
  desktop.set("schemes", string_array({"ov-launcher"}));
  json::Value deep_link = json::Value::object();
  deep_link.set("desktop", std::move(desktop));

  json::Value windows = json::Value::object();
  windows.set("installMode", "passive");
  json::Value updater = json::Value::object();
  // The format puts nothing between host and path, so kUpdateFeedPath has to begin with a slash.
  updater.set("endpoints", string_array({fmt::format("https://{}{}", deployment::kUpdateHost,
                                                     deployment::kUpdateFeedPath)}));
  updater.set("pubkey", json::Value(deployment::kUpdaterPublicKey));
  updater.set("windows", std::move(windows));

  json::Value plugins = json::Value::object();
  plugins.set("cli", std::move(cli));
  plugins.set("deep-link", std::move(deep_link));
  plugins.set("updater", std::move(updater));
  return plugins;
}

}  // namespace

// Compares labels exactly and takes the first match. The pointer refers into the windows vector,
// so it lasts only as long as the manifest and that vector stay unchanged.
const WindowSpec* AppManifest::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppManifest build_app_manifest(AssetSet assets) {
  AppManifest m;
  m.product_name = std::string(kProductName);
  m.version = std::string(config::release_version());
  m.identifier = "com.orvane.launcher";
  m.windows.push_back(main_window());
  m.content_security_policy = content_security_policy();
  m.dev_url = std::string(deployment::kDevUrl);
  m.frontend_dist = "../dist";
  m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  m.plugins = plugin_configuration();
  m.assets = std::move(assets);

  // The same release text is kept as a string in version and in parsed form in package, so both
  // agree. Text that does not parse throws here, and no manifest is returned.
  auto version = parse_semantic_version(config::release_version());
  if (!version) {
    throw std::logic_error(
        fmt::format("launcher version {}: {}", config::release_version(), version.error()));
  }
  m.package = PackageIdentity{std::string(kProductName), std::move(*version), "Orvane",
                              "Orvane Launcher Client", "orvane-launcher"};
  m.permissions = interface_permissions();
  m.default_window_icon = default_window_icon();
  return m;
}

}  // namespace orvane::manifest
