/*
 * Works out which Unity modules and which editor version a template package asks for. A list in
 * the manifest comes before the built-in one chosen by the package name, and modules_for_host then
 * fits a list to the machine.
 */
#include "kiv-core/unity/template_modules.hpp"

#include <algorithm>

#include "kiv-core/manifest/package_manifest.hpp"
#include "platform/json/parse.hpp"

namespace kiv {

namespace json = orvane::platform::json;

std::optional<std::vector<std::string>> template_unity_modules(const PackageManifest& manifest) {
  auto raw = manifest.raw.find("unityModules");
  if (!raw) return std::nullopt;
  // The raw field holds JSON text, so it is parsed here. One item that is not a string discards
  // the whole list.
  auto value = json::parse(*raw);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value->items()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

std::vector<std::string> required_template_modules(std::string_view name,
                                                   const PackageManifest* manifest) {
  if (manifest != nullptr) {
    // An empty array still counts as a list and keeps the built-in one out.
    if (auto listed = template_unity_modules(*manifest)) return *listed;
  }
  if (name.starts_with(kPellixTemplatePrefix))
    return {std::begin(kPellixTemplateModules), std::end(kPellixTemplateModules)};
  return {};
}

std::vector<std::string> modules_for_host(std::string_view host,
                                          const std::vector<std::string>& modules) {
  std::vector<std::string> out;
  for (std::string m : modules) {
    if (m == "mac-il2cpp" && host != "macos") m = "mac-mono";
    if (m == "windows-il2cpp" && host != "windows") m = "windows-mono";
    // Repeats are checked after the fallback: on Linux, "mac-il2cpp" and "mac-mono" give a single
    // "mac-mono".
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> required_template_editor(const PackageManifest& manifest) {
  if (!manifest.unity) return std::nullopt;
  if (manifest.unity_release) return *manifest.unity + "." + *manifest.unity_release;
  return *manifest.unity;
}

}  // namespace kiv
