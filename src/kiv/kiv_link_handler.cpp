/*
 * Carries a link from its arrival to the interface through a single process-wide slot.
 * handle_kiv_link fills the slot and then announces the link by event; kiv_take_link_command
 * empties the slot on request. An interface that was not listening when the event went out can
 * therefore still fetch the link. The slot is guarded, so arrival and taking may happen on
 * different threads.
 */
#include "kiv/kiv_link.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "platform/log/log.hpp"
#include "platform/sync/guarded.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::kiv";

// The one link waiting for the interface; only the newest is kept.
platform::sync::Guarded<std::optional<KivLink>>& pending_link() {
  // Built on the first call, which C++ makes thread-safe for a local static.
  static platform::sync::Guarded<std::optional<KivLink>> slot;
  return slot;
}

std::string_view kind_of(const KivLink& link) {
  if (std::holds_alternative<KivInstallLink>(link)) return "install";
  if (std::holds_alternative<KivAddRepoLink>(link)) return "addRepo";
  return "invalid";
}

}  // namespace

// The "kind" value tells the reader which other keys to expect. An absent version or repository is
// written as null, so both keys are present for an install link.
json::Value to_json(const KivLink& link) {
  json::Value out = json::Value::object();
  out.set("kind", std::string(kind_of(link)));
  if (const auto* install = std::get_if<KivInstallLink>(&link)) {
    out.set("name", install->name);
    out.set("version", install->version ? json::Value(*install->version) : json::Value());
    out.set("repo", install->repo ? json::Value(*install->repo) : json::Value());
  } else if (const auto* add = std::get_if<KivAddRepoLink>(&link)) {
    out.set("url", add->url);
    json::Value names = json::Value::array();
    for (const auto& n : add->header_names) names.push(n);
    out.set("headerNames", std::move(names));
  } else {
    out.set("reason", std::get<KivInvalidLink>(link).reason);
  }
  return out;
}

void handle_kiv_link(AppState& state, const KivLink& link) {
  // The package name and the URLs stay out of the log.
  if (const auto* install = std::get_if<KivInstallLink>(&link)) {
    platform::log::info(
        kLog, "kiv install link",
        {{"version", install->version.has_value()}, {"repo", install->repo.has_value()}});
  } else if (const auto* add = std::get_if<KivAddRepoLink>(&link)) {
    platform::log::info(kLog, "kiv addRepo link",
                        {{"headers", static_cast<std::uint64_t>(add->header_names.size())}});
  } else {
    platform::log::warn(kLog, "unusable kiv deep link",
                        {{"reason", std::get<KivInvalidLink>(link).reason}});
  }
  *pending_link().lock() = link;
  // The slot is already filled and its lock released at the end of the statement above, so an
  // interface that asks for the link as soon as the event arrives finds it.
  state.app.show_main_window();
  static_cast<void>(state.app.emit("kiv-deep-link", to_json(link)));
}

std::optional<KivLink> take_pending_kiv_link() {
  auto slot = pending_link().lock();
  std::optional<KivLink> out = std::move(*slot);
  // Moving out of an optional leaves it engaged, so without this reset the next take would return
  // an emptied link. The lock is held over both steps.
  slot->reset();
  return out;
}

void kiv_take_link_command(commands::Call& call) {
  auto link = take_pending_kiv_link();
  call.ok(link ? to_json(*link) : json::Value());
}

}  // namespace orvane::kiv
