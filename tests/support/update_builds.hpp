#pragma once

// What the self-update tests share: a minisign key pair made by Debian's minisign and builds of
// the stand-in AppImage (ORVANE_FAKE_APPIMAGE, for the tests that name it) signed with it.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stdexcept>
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {

inline std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(n >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned n =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    for (int s : {18, 12, 6}) out += kAlphabet[(n >> s) & 63];
    out += '=';
  }
  return out;
}

// A minisign key pair in a folder of its own.
struct SigningKey {
  std::filesystem::path dir;
  std::string pubkey_b64;  // base64 of the public-key file, as the manifest holds it

  explicit SigningKey(const std::filesystem::path& where) : dir(where) {
    std::filesystem::create_directories(dir);
    const auto r = run_process({"/usr/bin/minisign", "-G", "-W", "-p", (dir / "k.pub").string(),
                                "-s", (dir / "k.key").string()},
                               {});
    if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.err);
    pubkey_b64 = base64(read_file(dir / "k.pub"));
  }

  // The base64 of the signature file of `bytes`, with this trusted comment; legacy with `-l`.
  std::string sign(std::string_view bytes, const std::string& trusted, bool legacy = false) const {
    const auto file = dir / "signed.bin";
    write_file(file, bytes);
    std::vector<std::string> argv = {
        "/usr/bin/minisign", "-S", "-W",   "-s", (dir / "k.key").string(), "-m",
        file.string(),       "-t", trusted};
    if (legacy) argv.push_back("-l");
    const auto r = run_process(argv, {});
    if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.err);
    return base64(read_file(dir / "signed.bin.minisig"));
  }
};

#ifdef ORVANE_FAKE_APPIMAGE
// The stand-in program as the build of `version`.
inline std::string standin_build(const std::string& version) {
  return read_file(ORVANE_FAKE_APPIMAGE) + "\nSTANDIN_VERSION=" + version + "\n";
}
#endif

// Runs a program file and gives what it printed.
inline std::string run_standin(const std::filesystem::path& program,
                               const std::map<std::string, std::string>& env = {}) {
  return run_process({program.string()}, env).out;
}

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace orvane::testing
