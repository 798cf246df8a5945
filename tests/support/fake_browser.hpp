#pragma once

#include <filesystem>
#include <string>

namespace orvane::testing {

// Makes a program the desktop's handler of http and https links for the home `home` (its data
// folder .local/share and its config folder .config): the file `name` in `dir`, with the text
// `script`, which the launcher's "open in the browser" then starts with the address.
void install_browser(const std::filesystem::path& home, const std::filesystem::path& dir,
                     const std::string& name, const std::string& script);

}  // namespace orvane::testing
