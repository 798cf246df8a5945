#include "self_update/install_package.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/process/run.hpp"
#include "platform/text/utf8.hpp"
#include "self_update/temp_folders.hpp"

namespace orvane::self_update {

namespace process = platform::process;

namespace {

constexpr std::string_view kPrompt = "Enter your password to install the update:";

// What runs with administrator rights. The package we wrote lies in a folder that the user's
// other programs can write to, so root never installs that file: it copies at most the verified
// length into a folder of its own (made by root, 0700, in the sticky /tmp, so no one else can
// enter, rename or replace it), checks the copy's SHA-256 against the verified bytes' digest,
// and installs the copy. Whatever happened to our file in between, only the verified bytes get
// installed. Arguments: source, digest, tool, tool flag, extension, length.
constexpr std::string_view kPrivilegedStep = R"(set -eu
umask 077
src=$1 sum=$2 tool=$3 flag=$4 ext=$5 size=$6
dir=$(mktemp -d /tmp/orvane-update.XXXXXX)
trap 'rm -rf "$dir"' EXIT
copy=$dir/package.$ext
head -c "$size" -- "$src" > "$copy"
set -- $(sha256sum < "$copy")
if [ "$1" != "$sum" ]; then
  echo "the package is not the update that was verified" >&2
  exit 3
fi
"$tool" "$flag" "$copy"
)";

// The package written into a fresh private folder (0700) as a new file; none when no candidate
// works.
std::optional<std::pair<PrivateFolder, std::filesystem::path>> write_package(
    const UpdateOffer& offer, std::string_view bytes, std::string_view extension) {
  for (const auto& parent : temp_folder_candidates(offer.updater.install_target)) {
    auto folder = PrivateFolder::make(parent);
    if (!folder) continue;
    auto file = folder->path() / fmt::format("package.{}", extension);
    auto fd =
        platform::fs::open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!fd || !platform::fs::write_all(fd.get(), bytes) || fd.close() != 0) continue;
    return std::pair{std::move(*folder), std::move(file)};
  }
  return std::nullopt;
}

// The standard output of the first password dialog that ends with status 0, trimmed.
std::optional<std::string> ask_password() {
  const std::vector<std::vector<std::string>> dialogs = {
      {"zenity", "--password", "--title=Authentication Required",
       fmt::format("--text={}", kPrompt)},
      {"kdialog", "--password", std::string(kPrompt)},
  };
  for (const auto& argv : dialogs) {
    auto out = process::run(argv);
    if (out && out->exit_code == 0) return std::string(platform::text::trim(out->out));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, UpdaterError> install_package(const UpdateOffer& offer, std::string_view bytes,
                                                  std::string_view tool, std::string_view flag,
                                                  std::string_view extension) {
  auto written = write_package(offer, bytes, extension);
  if (!written) return std::unexpected(updater_error("failed to create temporary directory"));
  const auto digest = platform::hash::Sha256::hash(bytes);
  const std::vector<std::string> install = {"/bin/sh",
                                            "-c",
                                            std::string(kPrivilegedStep),
                                            "orvane-update",
                                            written->second.string(),
                                            platform::hash::to_hex(digest),
                                            std::string(tool),
                                            std::string(flag),
                                            std::string(extension),
                                            std::to_string(bytes.size())};

  std::vector<std::string> pkexec = {"pkexec"};
  pkexec.insert(pkexec.end(), install.begin(), install.end());
  if (auto out = process::run(pkexec); out && out->exit_code == 0) return {};

  std::expected<process::Output, std::string> sudo;
  if (auto password = ask_password()) {
    std::vector<std::string> argv = {"sudo", "-S"};
    argv.insert(argv.end(), install.begin(), install.end());
    sudo = process::run(argv, *password + "\n");
  } else {
    // Non-interactive: sudo must not sit waiting for a password on a terminal nobody watches.
    std::vector<std::string> argv = {"sudo", "-n"};
    argv.insert(argv.end(), install.begin(), install.end());
    sudo = process::run(argv);
  }
  if (!sudo) return std::unexpected(updater_error(sudo.error()));
  if (sudo->exit_code != 0) return std::unexpected(updater_error("Failed to install package"));
  return {};
}

}  // namespace orvane::self_update
