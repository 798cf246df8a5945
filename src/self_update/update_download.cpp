#include "self_update/update_download.hpp"

#include <atomic>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "app/app_handle.hpp"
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
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::expected<std::string, UpdaterError> download_update(AppHandle& app, const UpdateOffer& offer) {
  log::info(kLog, "self-update: downloading launcher update", {{"latest", offer.version}});
  if (const auto url = platform::url::parse(offer.download_url); url && url->scheme != "https") {
    log::warn(kLog, fmt::format("the update download URL {} does not use the `https` protocol",
                                offer.download_url));
  }
  const auto& config = offer.updater.config;
  http::TransferLoop::Options options;
  options.user_agent = offer.updater.user_agent;
  options.connect_timeout = config.connect_timeout;
  options.read_timeout = config.read_timeout;
  auto loop = http::TransferLoop::create(options);
  if (!loop) return std::unexpected(updater_error(loop.error().message));

  struct Shared {
    std::atomic<std::uint64_t> downloaded{0};
    std::optional<std::uint64_t> content_length;
    std::string body;
    std::promise<std::optional<UpdaterError>> done;
    std::once_flag once;
    void finish(std::optional<UpdaterError> e) {
      std::call_once(once, [&] { done.set_value(std::move(e)); });
    }
  };
  auto shared = std::make_shared<Shared>();
  auto finished = shared->done.get_future();
  http::TransferLoop* l = loop->get();
  http::TransferLoop::Id id = 0;
  std::promise<http::TransferLoop::Id> id_ready;
  auto id_future = id_ready.get_future().share();

  http::TransferLoop::Handlers handlers;
  handlers.head = [shared, l, id_future](const http::TransferLoop::Head& head) {
    if (head.status < 200 || head.status > 299) {
      l->cancel(id_future.get());
      shared->finish(network_error(
          fmt::format("Download request failed with status: {}", http::status_text(head.status))));
      return;
    }
    if (auto value = head.header("content-length"))
      shared->content_length = read_content_length(*value);
    if (shared->content_length && *shared->content_length > kMaxUpdateBytes) {
      l->cancel(id_future.get());
      shared->finish(updater_error(
          fmt::format("the update is larger than the {} bytes accepted", kMaxUpdateBytes)));
    }
  };
  handlers.data = [&app, shared, l, id_future](std::span<const std::uint8_t> piece) {
    if (shared->body.size() + piece.size() > kMaxUpdateBytes) {
      l->cancel(id_future.get());
      shared->finish(updater_error(
          fmt::format("the update is larger than the {} bytes accepted", kMaxUpdateBytes)));
      return true;
    }
    shared->body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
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
  id = l->start(offer.download_url, {{"Accept", "application/octet-stream"}}, std::move(handlers));
  id_ready.set_value(id);
  auto failure = finished.get();
  loop->reset();
  if (failure) return std::unexpected(std::move(*failure));

  const std::uint64_t total = shared->downloaded.load();
  log::info(kLog, "self-update: download finished, verifying",
            {{"bytes", static_cast<unsigned long long>(total)}});
  send_progress(app, {SelfUpdateProgress::Kind::finished, total, std::nullopt});
  const auto* data = reinterpret_cast<const std::uint8_t*>(shared->body.data());
  if (auto ok = verify_update_signature({data, shared->body.size()}, offer, config.pubkey,
                                        config.require_signed_version);
      !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(shared->body);
}

}  // namespace orvane::self_update
