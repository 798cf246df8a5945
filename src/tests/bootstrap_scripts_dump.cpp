// Prints one of the scripts the window injects into the page ("page" or "bridge"), so that the
// interface's browser tests run the very text the launcher injects.
#include <cstdio>
#include <string_view>

#include "bridge/bootstrap_scripts.hpp"

int main(int argc, char** argv) {
  const std::string_view which = argc > 1 ? argv[1] : "";
  std::string_view text;
  if (which == "page") {
    text = orvane::bridge::page_script();
  } else if (which == "bridge") {
    text = orvane::bridge::bridge_script();
  } else {
    std::fputs("usage: bootstrap_scripts_dump page|bridge\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
