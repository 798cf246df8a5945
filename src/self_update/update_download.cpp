/*
 * Downloads the offered build into a temporary file and gives it back once its signature is
 * verified. download_update checks the URL's scheme and tries the candidate folders in turn;
 * fetch_into runs one transfer, whose handlers write, check and report the pieces on the
 * transfer's thread while the calling thread waits on a promise. Both sides share one object, and
 * the caller uses its file and check again only after the loop is reset. A transfer that fails for
 * want of room starts again in the next folder; any other transfer failure ends the download.
 */
#include "self_update/update_download.hpp"

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "platform/error/context_error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transfer_loop.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"
#include "self_update/self_update_progress.hpp"
#include "self_update/signature_check.hpp"

namespace orvane::self_update {

namespace http = platform::http;
namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::self_update";

void send_progress(AppHandle& app, const SelfUpdateProgress& progress) {
  // The result is dropped on purpose: an event that cannot be sent does not stop the download.
  static_cast<void>(app.emit(kProgressEvent, progress.to_json()));
}

// A network error's text: its message between backquotes.
UpdaterError network_error(std::string_view message) {
  return updater_error(fmt::format("`{}`", message));
}

}  // namespace

std::optional<std::uint64_t> read_content_length(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  // One sign is taken off: "+12" gives 12, while "+" and "++12" give none.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` never wraps. With n at 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

namespace {

// How one transfer into one file ended: the file when the body is all in it, else the error, and
// whether it was for want of room on the file's file system.
struct Fetched {
  std::optional<BuildFile> file;
  UpdaterError error;
  bool no_room = false;
};

// A full disk or a used-up quota: in both cases a folder on another file system may still take the
// build.
bool no_room_error(int err) {
  return err == ENOSPC || err == EDQUOT;
}

// One transfer of the offered build into `file`, its signature checked as the pieces come.
// `check_room`: a file system that has less room free than the announced length is passed over
// before the body comes.
Fetched fetch_into(AppHandle& app, const UpdateOffer& offer, BuildFile file, bool check_room) {
  const auto& config = offer.updater.config;
  http::TransferLoop::Options options;
  options.user_agent = offer.updater.user_agent;
  options.connect_timeout = config.connect_timeout;
  options.read_timeout = config.read_timeout;
  auto loop = http::TransferLoop::create(options);
  if (!loop) return {std::nullopt, updater_error(loop.error().message)};

  // The pieces are written and checked on the transfer's thread; this thread waits for the end.
  struct Shared {
    explicit Shared(BuildFile f, SignatureCheck c) : file(std::move(f)), check(std::move(c)) {}
    BuildFile file;
    SignatureCheck check;
    std::atomic<std::uint64_t> downloaded{0};
    std::optional<std::uint64_t> content_length;
    bool no_room = false;
    std::promise<std::optional<UpdaterError>> done;
    std::once_flag once;
    void finish(std::optional<UpdaterError> e) {
      // A promise can be set only once and a second set_value would throw, so the first outcome
      // wins, for example when `done` follows a handler that has already reported a failure.
      std::call_once(once, [&] { done.set_value(std::move(e)); });
    }
  };
  auto shared = std::make_shared<Shared>(
      std::move(file), SignatureCheck(offer, config.pubkey, config.require_signed_version));
  auto finished = shared->done.get_future();
  http::TransferLoop* l = loop->get();
  // The handlers need the transfer's id to cancel it, but start gives the id only when it returns,
  // and a handler may run before that. They therefore wait on this shared future, which is filled
  // right after start; a handler run by start on the calling thread would wait forever.
  std::promise<http::TransferLoop::Id> id_ready;
  auto id_future = id_ready.get_future().share();
  const auto too_large = [] {
    return updater_error(
        fmt::format("the update is larger than the {} bytes accepted", kMaxUpdateBytes));
  };

  http::TransferLoop::Handlers handlers;
  handlers.head = [shared, l, id_future, too_large,
                   check_room](const http::TransferLoop::Head& head) {
    if (head.status < 200 || head.status > 299) {
      l->cancel(id_future.get());
      shared->finish(network_error(
          fmt::format("Download request failed with status: {}", http::status_text(head.status))));
      return;
    }
    if (auto value = head.header("content-length"))
      shared->content_length = read_content_length(*value);
    // A length of exactly 536870912 bytes passes. When the header is missing or unreadable,
    // neither this test nor the one for room applies, and the data handler's limit is what
    // remains.
    if (shared->content_length && *shared->content_length > kMaxUpdateBytes) {
      l->cancel(id_future.get());
      shared->finish(too_large());
    } else if (check_room && shared->content_length &&
               !shared->file.has_room_for(*shared->content_length)) {
      l->cancel(id_future.get());
      shared->no_room = true;
      shared->finish(updater_error(platform::os_error_text(ENOSPC)));
    }
  };
  // `app` is captured by reference, which holds because the loop is reset before this function
  // returns.
  handlers.data = [&app, shared, l, id_future, too_large](std::span<const std::uint8_t> piece) {
    // Counted before the write and from the bytes that really came, since a body may have no
    // announced length or run past it.
    if (shared->file.size() + piece.size() > kMaxUpdateBytes) {
      l->cancel(id_future.get());
      shared->finish(too_large());
      return true;
    }
    if (!shared->file.append(piece)) {
      // Saved first, because the calls that follow may change errno.
      const int err = errno;
      l->cancel(id_future.get());
      shared->no_room = no_room_error(err);
      shared->finish(updater_error(platform::os_error_text(err)));
      return true;
    }
    if (!shared->check.needs_whole_file()) shared->check.update(piece);
    // fetch_add gives the count from before: with 1000 bytes in, a piece of 500 reports 1500.
    const auto now = shared->downloaded.fetch_add(piece.size()) + piece.size();
    send_progress(app, {SelfUpdateProgress::Kind::progress, now, shared->content_length});
    return true;
  };
  handlers.done = [shared](std::optional<http::HttpError> error) {
    if (error) {
      shared->finish(updater_error(error->message));
    } else {
      shared->finish(std::nullopt);
    }
  };
  id_ready.set_value(
      l->start(offer.download_url, {{"Accept", "application/octet-stream"}}, std::move(handlers)));
  auto failure = finished.get();
  // The transfer's thread ends here: nothing touches the file or the check after this.
  loop->reset();
  if (failure) return {std::nullopt, std::move(*failure), shared->no_room};
  // A full file system may show up only here, so the error is sorted as in the data handler and
  // can still lead to the next folder.
  if (!shared->file.finish_writing()) {
    const int err = errno;
    return {std::nullopt, updater_error(platform::os_error_text(err)), no_room_error(err)};
  }

  const std::uint64_t total = shared->downloaded.load();
  log::info(kLog, "self-update: download finished, verifying",
            {{"bytes", static_cast<unsigned long long>(total)}});
  // Marks the end of the body, not a passed check: the signature can still fail the download after
  // this event.
  send_progress(app, {SelfUpdateProgress::Kind::finished, total, std::nullopt});
  std::expected<void, UpdaterError> verified;
  if (shared->check.needs_whole_file()) {
    auto mapped = shared->file.map();
    if (!mapped) return {std::nullopt, mapped.error()};
    verified = shared->check.finish(mapped->bytes());
  } else {
    verified = shared->check.finish();
  }
  // Leaves `no_room` false, so a build that fails its check is not fetched again into another
  // folder.
  if (!verified) return {std::nullopt, verified.error()};
  return {std::move(shared->file), {}};
}

}  // namespace

std::expected<BuildFile, UpdaterError> download_update(AppHandle& app, const UpdateOffer& offer) {
  log::info(kLog, "self-update: downloading launcher update", {{"latest", offer.version}});
  // What a plain URL leads to depends on the feed: an offer from an HTTPS feed is refused, and one
  // from a feed that is not HTTPS goes on with a warning.
  if (const auto url = platform::url::parse(offer.download_url); url && url->scheme != "https") {
    const auto feed = platform::url::parse(offer.feed_url);
    if (feed && feed->scheme == "https") {
      return std::unexpected(updater_error(fmt::format(
          "The update download URL {} does not use the `https` protocol, although the update "
          "feed does, so nothing was downloaded.",
          offer.download_url)));
    }
    log::warn(kLog, fmt::format("the update download URL {} does not use the `https` protocol",
                                offer.download_url));
  }
  // A package keeps the name the package tool is handed.
  const auto type = offer.updater.bundle_type;
  const std::string_view name = type == BundleType::deb   ? "package.deb"
                                : type == BundleType::rpm ? "package.rpm"
                                                          : "build";
  // The first temporary folder that takes the file and has room for the build: one that fills
  // up part-way is left for the next, and the transfer starts again there.
  const auto parents = temp_folder_candidates(offer.updater.install_target);
  // The answer when there is no candidate folder at all and the loop never runs.
  UpdaterError last = updater_error(platform::os_error_text(ENOENT));
  for (std::size_t i = 0; i < parents.size(); ++i) {
    auto file = BuildFile::create(parents[i], name);
    if (!file) {
      last = std::move(file.error());
      continue;
    }
    // The last folder skips the check for room, as there is none left to pass on to: three folders
    // get true, true, false.
    auto fetched = fetch_into(app, offer, std::move(*file), i + 1 < parents.size());
    if (fetched.file) return std::move(*fetched.file);
    if (!fetched.no_room) return std::unexpected(std::move(fetched.error));
    log::warn(kLog, "self-update: no room for the update, trying the next temporary folder",
              {{"folder", parents[i].string()}, {"error", fetched.error.message}});
    last = std::move(fetched.error);
  }
  return std::unexpected(std::move(last));
}

}  // namespace orvane::self_update
