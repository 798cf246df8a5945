// A stand-in for the launcher's AppImage: tells which build it is and how it was started. Its
// version is a line "STANDIN_VERSION=<v>" appended to the file (after the ELF image, which the
// loader ignores), so one program gives as many builds as a test needs. It prints
//   version <v>
//   appimage <APPIMAGE or nothing>
//   arg <each argument after the program>
// to standard output, and also to the file STANDIN_REPORT names when that is set (a restarted
// program runs detached).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::stringstream whole;
  whole << self.rdbuf();
  const std::string bytes = whole.str();
  const std::string marker = "STANDIN_VERSION=";
  std::string version = "none";
  if (const auto at = bytes.rfind(marker); at != std::string::npos) {
    const auto end = bytes.find('\n', at);
    version = bytes.substr(at + marker.size(),
                           end == std::string::npos ? std::string::npos : end - at - marker.size());
  }
  std::string report = "version " + version + "\n";
  const char* appimage = std::getenv("APPIMAGE");
  report += std::string("appimage ") + (appimage ? appimage : "") + "\n";
  for (int i = 1; i < argc; ++i) report += std::string("arg ") + argv[i] + "\n";
  std::fputs(report.c_str(), stdout);
  if (const char* path = std::getenv("STANDIN_REPORT"); path != nullptr && *path != '\0') {
    const std::string temp = std::string(path) + ".part";
    std::ofstream(temp) << report;
    std::rename(temp.c_str(), path);
  }
  return 0;
}
