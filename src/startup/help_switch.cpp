/*
 * Answers a help request by printing a fixed text, and tells the caller whether it did, so that
 * the caller can stop there.
 */
#include "startup/help_switch.hpp"

#include <cstdio>

namespace orvane::startup {

// The view points at a string literal, so it stays valid for the whole run.
std::string_view help_text() {
  return "Usage: orvane-launcher [SWITCH] [LINK]\n"
         "\n"
         "Starts the Orvane launcher, or brings forward the one that is already running.\n"
         "\n"
         "  --steamvr-unregister        take the launcher's entries out of SteamVR and Steam,\n"
         "                              then exit\n"
         "  --remove-shortcuts          take out desktop and start-menu shortcuts, then exit\n"
         "                              (this build writes none)\n"
         "  --handle-launch-link LINK   start the game of an ov-launcher launch link\n"
         "  ov-launcher://...           hand a sign-in, launch, call or package link to the\n"
         "                              launcher (to the running one when there is one)\n"
         "  --automation                let WebKitWebDriver drive the window (for tests)\n"
         "  -h, --help                  print this and exit\n"
         "\n"
         "ORVANE_LOG sets the log filter (debug, or orvane::ipc=trace,info); variables named\n"
         "PELLIX__ and a key (PELLIX__API__BASE_URL) override the configuration.\n";
}

bool run_help_arg(std::span<char* const> args) {
  // Starts at 1 to skip the program's name; an empty span ends the loop at once.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == nullptr) continue;
    const std::string_view arg(args[i]);
    // The whole argument has to match, at any position: "--help" after a link counts, "--help=all"
    // does not.
    if (arg != "--help" && arg != "-h") continue;
    const std::string_view text = help_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to a pipe or file is buffered, so the text is pushed out here instead of waiting for
    // a normal exit.
    std::fflush(stdout);
    return true;
  }
  return false;
}

}  // namespace orvane::startup
