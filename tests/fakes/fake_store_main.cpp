// The fake store API as a program of its own: for the end-to-end tests, and as a local sandbox
// store to point a launcher at (PELLIX__API__BASE_URL=http://127.0.0.1:<port>).
//
//   orvane-fake-store [--port N] [--script FILE]
//
// FILE holds {"<operation name or library|branches|manifest>": <reply>, ...}; a list of replies
// for a key is served once each, in order, before the built-in answer. The first line on
// standard output is the base URL; the program runs until it is sent SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/fake_store_api.hpp"

namespace {

int usage() {
  std::fputs("usage: orvane-fake-store [--port N] [--script FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--script" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      script = text.str();
    } else {
      return usage();
    }
  }

  // Taken by sigwait below, never delivered to a server thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  orvane::testing::FakeStoreApi fake(port);
  if (!script.empty()) {
    if (const std::string error = fake.script(script); !error.empty()) {
      std::fprintf(stderr, "the script: %s\n", error.c_str());
      return 2;
    }
  }
  std::cout << fake.base_url() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
