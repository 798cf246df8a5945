#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kUnityReleaseService = "https://services.api.unity.com";
inline constexpr std::string_view kHubLinkUserAgent = "orvane-launcher/0.6.37";

// A full editor version made only of letters, digits and ".", with a letter in its third part
// (6000.5.9f1): the only texts worth asking the release service about.
bool is_hub_link_version(std::string_view version);

// The Unity Hub link that installs `version`, from the release service at `service` (the
// built-in one outside tests). Every failure answers none.
std::optional<std::string> hub_install_link(std::string_view version,
                                            std::string_view service = kUnityReleaseService);

}  // namespace kiv
