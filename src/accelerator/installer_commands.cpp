/*
 * Downloads the Accelerator installer and prepares the command with which the user installs it.
 * Both commands demand accepted terms first. The download fetches the file, checks its signature
 * and reports path, digest and signer, while an atomic flag keeps a second download out. The
 * install command then looks for the file at the installer path, hashes it and answers with a
 * command line; it does not start the installer.
 */
#include "accelerator/installer_commands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include "accelerator/accelerator_prefs_store.hpp"
#include "commands/call.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/install_plan.hpp"
#include "kiv-core/accelerator/installer_download.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "orvane-ipc/identity/process_identity.hpp"
#include "platform/json/json_error.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::accelerator {

namespace {

namespace json = platform::json;
namespace accel = ::kiv::accelerator;
using commands::Mode;

constexpr std::string_view kLog = "orvane::accelerator";
constexpr std::string_view kTermsFirst = "Accept Unity's terms for the Accelerator first.";

// One download at a time: two would write the same part file and could rename a mixed file
// into place.
std::atomic<bool> g_downloading{false};

// Takes the flag for the life of the object. The exchange returns the old value: false means the
// slot was free and is now held, true means another download has it. The destructor frees it only
// if held, so a refused second caller cannot release the first one's slot.
struct DownloadSlot {
  bool held = !g_downloading.exchange(true);
  ~DownloadSlot() {
    if (held) g_downloading = false;
  }
};

// The download's failure as the setup shows it: what failed, then what the user can do next.
std::string download_failure(const ::kiv::KivError& error) {
  using E = ::kiv::KivError;
  // The cases below differ in the advice they add. An HTTP status under 500, such as 404, points
  // to the download page, while 503 falls through to the last message, which suggests another try.
  const std::string what = error.message();
  if (error.is<E::Io>()) {
    return fmt::format(
        "Unity's installer could not be saved: {}. Free some space on that drive or make the "
        "folder writable, then try again.",
        what);
  }
  if (error.is<E::Refused>()) {
    return fmt::format(
        "{}. The launcher takes the installer from Unity's own host only; get it from Unity's "
        "download page instead.",
        what);
  }
  if (error.is<E::Http>() && error.as<E::Http>().status < 500) {
    return fmt::format(
        "Unity's download server did not give out the installer: {}. It may have moved: get the "
        "installer from Unity's download page.",
        what);
  }
  if (error.is<E::Sha256Mismatch>()) {
    return fmt::format(
        "The downloaded installer is not the file the launcher expects: {}. Download it again; if "
        "that keeps failing, get the installer from Unity's download page.",
        what);
  }
  return fmt::format(
      "Unity's installer could not be downloaded: {}. Check your connection, then try again; if "
      "that keeps failing, get the installer from Unity's download page.",
      what);
}

json::Value signature_json(const ipc::SignatureVerdict& verdict) {
  using State = ipc::SignatureVerdict::State;
  // The verdict's one text has two meanings: the signer when verified, otherwise the reason it is
  // not. Exactly one of the two fields is filled, the other stays empty.
  const bool verified = verdict.state == State::verified;
  json::Value out = json::Value::object();
  out.set("state", std::string(ipc::state_text(verdict.state)));
  out.set("signer", verified ? json::Value(verdict.text) : json::Value());
  out.set("reason", verified ? json::Value() : json::Value(verdict.text));
  // True needs both a verified signature and the name within the signer, in any ASCII case: "UNITY
  // TECHNOLOGIES" counts, and the same text in an unverified verdict does not.
  out.set("unity",
          verified && platform::text::ascii_lower(verdict.text).find("unity technologies") !=
                          std::string::npos);
  return out;
}

// The preferences loaded and the terms accepted, or the failure given to the call.
bool terms_accepted(commands::Call& call) {
  // On false the call has already been answered, so the caller must return without answering
  // again.
  auto prefs = load_accelerator_prefs();
  if (!prefs) {
    call.fail(prefs.error());
    return false;
  }
  // Only the presence of an acceptance counts here; the version stored with it is not compared.
  if (!prefs->accelerator.terms_accepted) {
    call.fail(kTermsFirst);
    return false;
  }
  return true;
}

// Fetches the installer into `folder` and checks its signature: the answer of a download.
std::expected<json::Value, std::string> download_installer(AppHandle& app,
                                                            const std::filesystem::path& folder) {
  const auto release = accel::accelerator_release();
  accel::InstallerSource source{release.url, release.sha256, release.size};
  // Called from within the fetch job. `total` is empty when the size is not known, so the
  // interface must be able to show progress without it.
  auto progress = [&app](std::uint64_t done, std::optional<std::uint64_t> total) {
    json::Value payload = json::Value::object();
    payload.set("done", done);
    payload.set("total", total ? json::Value(*total) : json::Value());
    static_cast<void>(app.emit("accelerator-progress", payload));
  };
  // The job borrows `source`, `folder` and `progress` by reference, which relies on this call
  // waiting until the job is done.
  auto fetched = platform::runtime::run_blocking_job(
      app.runtime(), [&] { return accel::fetch_installer(source, folder, progress); });
  if (!fetched) return std::unexpected(fetched.error());
  // Only this inner error comes from the fetch and gets advice for the user; the outer one above
  // is a failure of the job and is passed on as it is.
  if (!*fetched) return std::unexpected(download_failure(fetched->error()));
  const auto& file = **fetched;
  // The verdict does not decide whether the download succeeds: an unverified signature is reported
  // in the answer, and only a job that could not run is an error.
  auto verdict = platform::runtime::run_blocking_job(
      app.runtime(), [path = file.path.string()] { return ipc::check_code_signature(path); });
  if (!verdict) return std::unexpected(verdict.error());
  platform::log::info(
      kLog, "accelerator: installer downloaded",
      {{"path", file.path.string()},
       {"bytes", file.bytes},
       {"sha256", file.sha256},
       {"signer",
        verdict->state == ipc::SignatureVerdict::State::verified ? verdict->text : std::string()}});
  json::Value out = json::Value::object();
  out.set("path", file.path.string());
  out.set("bytes", file.bytes);
  out.set("sha256", file.sha256);
  out.set("signature", signature_json(*verdict));
  return out;
}

void accelerator_download_command(commands::Call& call) {
  if (!terms_accepted(call)) return;
  auto folder = accel::accelerator_cache_dir();
  if (!folder) return call.fail(folder.error());
  std::expected<json::Value, std::string> answer;
  {
    // Declared inside the inner block so that its destructor runs at the closing brace, on the
    // early return as well.
    DownloadSlot slot;
    if (!slot.held) return call.fail("The Accelerator installer is already being downloaded.");
    answer = download_installer(call.app(), *folder);
  }
  // The slot is free before the answer goes out: a caller that has this download's answer may
  // start the next one at once.
  if (!answer) return call.fail(answer.error());
  call.ok(std::move(*answer));
}


void accelerator_install_command(commands::Call& call) {
  auto member = call.args().record("request");
  if (!member) return call.fail(member.error());
  auto request = accel::read_install_request(**member);
  if (!request) {
    return call.fail(fmt::format("invalid args `request` for command `{}`: {}", call.name(),
                                 request.error().text()));
  }
  if (!terms_accepted(call)) return;
  auto installer = accel::installer_path();
  if (!installer) return call.fail(installer.error());
  json::Value out = json::Value::object();
  // A missing file is a normal state of the setup, so it is answered with a status and not as a
  // failure.
  if (!::kiv::is_file_at(*installer)) {
    out.set("status", "notDownloaded");
    return call.ok(std::move(out));
  }
  const bool unattended = accel::is_unattended(*request);
  // Only an unattended install carries the administrator details in its plan, so only then are
  // they validated, before the file is hashed.
  if (unattended) {
    if (auto valid = accel::validate_accelerator_admin(accel::build_install_plan(*request)); !valid)
      return call.fail(valid.error());
  }
  // The digest goes beside the command so the user can compare it with Unity's published one
  // before running the file as root.
  auto digest = platform::runtime::run_blocking_job(
      call.app().runtime(), [path = *installer] { return accel::file_sha256(path); });
  if (!digest) return call.fail(digest.error());
  if (!*digest) return call.fail(digest->error());
  // This is a successful answer: the status tells the interface to show the command for the user
  // to run.
  out.set("status", "unsupported");
  out.set("command", accel::install_command(*installer, unattended));
  out.set("sha256", **digest);
  // An unattended install also needs an options file, so its path and a note on it are added; an
  // attended answer leaves both fields out.
  if (unattended) {
    const auto options = accel::installer_options_path(*installer);
    out.set("optionsFile", options.string());
    out.set("note", accel::options_file_note(options));
  }
  call.ok(std::move(out));
}

constexpr commands::Command kCommands[] = {
    {"accelerator_download", Mode::network, accelerator_download_command},
    {"accelerator_install", Mode::blocking, accelerator_install_command},
};

}  // namespace

std::span<const commands::Command> installer_commands() {
  return kCommands;
}

}  // namespace orvane::accelerator
