/*
 * Puts a script, a desktop entry that runs it and a mimeapps.list that makes the entry the http
 * and https default into a test's home.
 */
#include "support/fake_browser.hpp"

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace orvane::testing {

void install_browser(const std::filesystem::path& home, const std::filesystem::path& dir,
                     const std::string& name, const std::string& script) {
  const auto apps = home / ".local/share/applications";
  std::filesystem::create_directories(apps);
  const auto program = dir / name;
  write_file(program, script);
  ::chmod(program.c_str(), 0755);
  // The entry's file name is the id that mimeapps.list refers to: for `ff` it is orvane-ff.desktop
  // in both, so change them together.
  write_file(apps / ("orvane-" + name + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() +
                 " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  std::filesystem::create_directories(home / ".config");
  write_file(home / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=orvane-" + name +
                 ".desktop\nx-scheme-handler/https=orvane-" + name + ".desktop\n");
}

}  // namespace orvane::testing
