#include "self_update/install_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/hash/sha256.hpp"
#include "platform/log/log.hpp"
#include "platform/process/run.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::self_update {

namespace process = platform::process;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::self_update";

constexpr std::string_view kPrompt = "Enter your password to install the update:";

// The privileged step's own exit statuses. They keep clear of the ones pkexec gives meaning to
// (126: the dialog was dismissed, 127: no authorisation), of sudo's (1: it would not run the
// step) and of GNU timeout's, so that no failure of the step is read as an answer of theirs.
constexpr int kNotTheVerifiedBytes = 3;
constexpr int kStepTimedOut = 6;
constexpr int kToolRefused = 8;
constexpr int kToolFailed = 4;
// The others (5: the package tool could not be run, 7: the step could not do its own part) end
// as "Failed to install package" too.

// pkexec's own statuses: the user dismissed the authentication dialog; no authorisation could be
// had (no authentication agent, or the user is not allowed).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// sudo's, when it does not run the step: with -n, because it would have to ask for a password.
constexpr int kSudoRefused = 1;
// How long pkexec or sudo may take as a whole, in units of the step's own limit: the
// authentication comes first and may take as long as the user needs, up to one more.
constexpr int kWholeRunLimits = 2;
// What of the step's standard output the log keeps: the step prints the last 4000 bytes of what
// the package tool said, where apt and rpm give their reason.
constexpr std::size_t kToolWordsKept = 8192;

// What runs with administrator rights. The package we wrote lies in a folder that the user's
// other programs can write to, so root never installs that file: it copies at most the verified
// length into a folder of its own (made by root, 0700, in the sticky /tmp, so no one else can
// enter, rename or replace it), checks the copy's SHA-256 against the verified bytes' digest,
// and installs the copy. Whatever happened to our file in between, only the verified bytes get
// installed. The file is opened once, without following a link and without waiting, and copied
// from that descriptor: a named pipe put in its place gives at once what is in it (nothing, when
// no one writes), which is not the verified bytes, instead of keeping root waiting. The copy and
// each run of the tool stop at the time limit, run from this shell, which then still removes
// root's folder.
// A Debian package goes through apt, which settles the whole change, the package's new
// dependencies included, before it makes any: the dry run first tells whether they can be had,
// and when they cannot, nothing is installed (dpkg alone would unpack the new launcher and leave
// it unconfigured, and apt broken, until someone fixes it by hand). apt removes nothing to make
// room and asks nothing. The end of what the tool said goes to the standard output when it
// fails. Arguments: source, digest, extension (deb or rpm), length, limit.
constexpr std::string_view kPrivilegedStep = R"(set -u
umask 077
src=$1 sum=$2 ext=$3 size=$4 limit=$5
dir=$(mktemp -d /tmp/orvane-update.XXXXXX) || exit 7
trap 'rm -rf "$dir"' EXIT
trap 'exit 7' TERM
copy=$dir/package.$ext
timeout --kill-after=10s "$limit" dd if="$src" of="$copy" bs=1M count="$size" \
  iflag=count_bytes,nofollow,nonblock status=none
case $? in
  0) ;;
  124|137) echo "copying the package did not finish in time" >&2; exit 6 ;;
  *)
    # Only looked at to tell why: something other than a plain file in its place is not the
    # verified bytes either.
    if [ -f "$src" ] && [ ! -h "$src" ]; then
      echo "the package could not be copied" >&2
      exit 7
    fi
    echo "the package is not a regular file" >&2
    exit 3 ;;
esac
set -- $(sha256sum < "$copy")
if [ "${1-}" != "$sum" ]; then
  echo "the package is not the update that was verified" >&2
  exit 3
fi
tool() {
  timeout --kill-after=10s "$limit" "$@" < /dev/null > "$dir/said" 2>&1
  code=$?
  [ "$code" -eq 0 ] || tail -c 4000 "$dir/said"
  case $code in
    0) return 0 ;;
    124|137) echo "the package tool did not finish in time" >&2; exit 6 ;;
    125|126|127) echo "the package tool could not be run" >&2; exit 5 ;;
  esac
  return 1
}
if [ "$ext" = deb ]; then
  export DEBIAN_FRONTEND=noninteractive
  tool apt-get install --simulate --no-remove -q "$copy" || exit 8
  tool apt-get install --yes --no-remove -q -o Dpkg::Options::=--force-confdef \
    -o Dpkg::Options::=--force-confold "$copy" || exit 4
else
  tool rpm -U "$copy" || exit 4
fi
exit 0
)";

UpdaterError cancelled() {
  return updater_error("Installing the update was cancelled.");
}

UpdaterError changed_file() {
  return updater_error(
      "The update's file was changed before it could be installed, so nothing was installed.");
}

UpdaterError timed_out() {
  return updater_error("Installing the update did not finish in time and was stopped.");
}

UpdaterError failed() {
  return updater_error("Failed to install package");
}

UpdaterError refused() {
  return updater_error(
      "The system's package manager would not install the update, so nothing was changed. Its "
      "reason is in the launcher's log.");
}

// A path as a shell takes it, quoted only when it has to be.
std::string shell_word(const std::string& path) {
  const bool plain = !path.empty() && std::ranges::all_of(path, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._+-").contains(c);
  });
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Neither pkexec nor sudo could ask for the password here: the user gets the command that
// installs the verified build, which the caller keeps in place for it.
UpdaterError no_way_to_ask(const BuildFile& build, BundleType type, bool have_sudo) {
  const std::string install =
      fmt::format("{} {}", type == BundleType::rpm ? "rpm -U" : "apt install",
                  shell_word(build.path().string()));
  return UpdaterError{
      UpdaterError::Kind::needs_administrator,
      fmt::format("The launcher's update needs an administrator's password, and this desktop has "
                  "no way to ask for one. Install it in a terminal {}: {}",
                  have_sudo ? "with" : "as root with", have_sudo ? "sudo " + install : install)};
}

// The outcome of the privileged step's run through pkexec or sudo that did start.
std::expected<void, UpdaterError> step_outcome(const process::Output& out) {
  if (out.timed_out || out.exit_code == kStepTimedOut) return std::unexpected(timed_out());
  if (out.exit_code == 0) return {};
  if (out.exit_code == kNotTheVerifiedBytes) return std::unexpected(changed_file());
  if (out.exit_code == kToolRefused || out.exit_code == kToolFailed) {
    const std::string_view said = out.out;
    const std::string words = platform::text::to_utf8_lossy(
        said.substr(said.size() - std::min(said.size(), kToolWordsKept)));
    log::warn(kLog,
              out.exit_code == kToolRefused ? "self-update: the package tool refused the update"
                                            : "self-update: the package tool failed",
              {{"output", words}});
  }
  if (out.exit_code == kToolRefused) return std::unexpected(refused());
  return std::unexpected(failed());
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

std::expected<void, UpdaterError> install_package(const UpdateOffer& offer, const BuildFile& build,
                                                  const platform::hash::Digest32& verified_sha256,
                                                  BundleType type) {
  const auto limit = offer.updater.config.install_limit;
  // The step as root stops itself at its limit (with whatever it started): the launcher may not
  // signal a process of root's.
  const std::vector<std::string> install = {"/bin/sh",
                                            "-c",
                                            std::string(kPrivilegedStep),
                                            "orvane-update",
                                            build.path().string(),
                                            platform::hash::to_hex(verified_sha256),
                                            type == BundleType::rpm ? "rpm" : "deb",
                                            std::to_string(build.size()),
                                            fmt::format("{}s", limit.count() / 1000.0)};
  const auto run = [&](std::vector<std::string> argv, std::optional<std::string_view> input) {
    argv.insert(argv.end(), install.begin(), install.end());
    return process::run_with_time_limit(argv, input, kWholeRunLimits * limit);
  };

  // Only a missing pkexec, or one that could not authorise at all, moves on to sudo: the user
  // who cancelled is not asked again, and a step that ran and failed is reported as it ended.
  if (auto out = run({"pkexec"}, std::nullopt); out && out->exit_code != kPkexecNotAuthorized) {
    if (out->exit_code == kPkexecDismissed) return std::unexpected(cancelled());
    return step_outcome(*out);
  }

  std::expected<process::Output, std::string> sudo;
  const auto password = ask_password();
  if (password) {
    sudo = run({"sudo", "-S"}, *password + "\n");
  } else {
    // Non-interactive: sudo must not sit waiting for a password on a terminal nobody watches.
    sudo = run({"sudo", "-n"}, std::nullopt);
  }
  if (!sudo) return std::unexpected(no_way_to_ask(build, type, false));
  if (!password && sudo->exit_code == kSudoRefused && !sudo->timed_out)
    return std::unexpected(no_way_to_ask(build, type, true));
  return step_outcome(*sudo);
}

}  // namespace orvane::self_update
