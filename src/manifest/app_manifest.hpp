#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/asset_set.hpp"
#include "manifest/interface_permissions.hpp"
#include "manifest/package_identity.hpp"
#include "manifest/rgba_image.hpp"
#include "manifest/window_spec.hpp"
#include "platform/json/value.hpp"

namespace orvane::manifest {

// The launcher's description as it is compiled in: identity, window, the page's security
// policy, its assets, plugin configuration and permissions. Built once at start-up, never
// read from disk or the environment, and read-only afterwards (from any thread).
struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain form
  std::vector<WindowSpec> windows;
  std::string content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  std::string dev_url;  // the interface's development server
  // The interface's build output relative to the native project folder; its files are the
  // embedded assets.
  std::filesystem::path frontend_dist;
  std::vector<std::filesystem::path> bundle_icons;
  // Keyed by plugin name: "cli", "deep-link" and "updater" (feed endpoint and public key).
  platform::json::Value plugins;
  PackageIdentity package;
  RgbaImage default_window_icon;
  std::optional<RgbaImage> tray_icon;
  AssetSet assets;
  InterfacePermissions permissions;

  // The window with this label, or nullptr.
  const WindowSpec* window(std::string_view label) const;
};

// Builds the manifest from the launcher's constants and the given assets. Its constants are
// parsed on the way; a failure there is a defect of this file and throws std::logic_error.
AppManifest build_app_manifest(AssetSet assets);

}  // namespace orvane::manifest
