// The archive and signature operations as one command each, so that bench/kiv_archive_bench.sh
// can time them as whole processes beside the command-line tools that do the same work
// (inspection has a program of its own, kiv_inspect_tool.cpp).
//
//   kiv-archive-tool verify FILE SIGNATURE PUBLIC_KEY
//   kiv-archive-tool extract ZIP FOLDER
//   kiv-archive-tool pack FOLDER OUTPUT
//   kiv-archive-tool download URL SHA256 DEST
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "kiv-core/archive/extraction.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/download/download.hpp"
#include "kiv-core/repo/http_helpers.hpp"
#include "kiv-core/trust/signature.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/http/transfer_loop.hpp"

namespace {

std::string slurp(const char* path) {
  std::string out;
  auto fd = orvane::platform::fs::open_file(path, 0);
  char buffer[8192];
  for (ssize_t n;
       fd && (n = orvane::platform::fs::read_some(fd.get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int fail(const kiv::KivError& e) {
  fmt::print(stderr, "{}\n", e.message());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "verify" && argc == 5) {
    auto key = slurp(argv[4]);
    const std::string keys[] = {key};
    auto r = kiv::verify_file_signature(argv[2], slurp(argv[3]), keys);
    if (!r) return fail(r.error());
    return *r == kiv::SignatureOutcome::verified ? 0 : 2;
  }
  if (cmd == "extract" && argc == 4) {
    auto r = kiv::extract_package_zip(argv[2], argv[3]);
    return r ? 0 : fail(r.error());
  }
  if (cmd == "pack" && argc == 4) {
    auto r = kiv::pack_package(argv[2], argv[3]);
    if (!r) return fail(r.error());
    fmt::print("{} {}\n", r->path.string(), r->size);
    return 0;
  }
  if (cmd == "download" && argc == 5) {
    auto loop = kiv::new_download_loop();
    if (!loop) return fail(loop.error());
    kiv::DownloadRequest request;
    request.url = argv[2];
    request.sha256 = argv[3];
    request.dest = argv[4];
    auto r = kiv::download_to_file(**loop, request);
    return r ? 0 : fail(r.error());
  }
  fmt::print(stderr, "usage: kiv-archive-tool verify|extract|pack|download ...\n");
  return 64;
}
