#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct PackageManifest;

// Modules the store's own templates need when their manifest names none.
inline constexpr std::string_view kPellixTemplatePrefix = "com.pellix.template.";
inline constexpr std::string_view kPellixTemplateModules[] = {"windows-il2cpp", "mac-mono",
                                                              "linux-il2cpp"};

// The manifest's "unityModules" when it is an array of strings, in order.
std::optional<std::vector<std::string>> template_unity_modules(const PackageManifest& manifest);
// The manifest's list; without a manifest the store templates' built-in list, else none.
std::vector<std::string> required_template_modules(std::string_view name,
                                                   const PackageManifest* manifest);
// The modules as this host can build them: an IL2CPP backend for another platform falls back to
// Mono; repeats are dropped.
std::vector<std::string> modules_for_host(std::string_view host,
                                          const std::vector<std::string>& modules);
// "unity" and "unityRelease" joined by "." (or "unity" alone), none without "unity".
std::optional<std::string> required_template_editor(const PackageManifest& manifest);

}  // namespace kiv
