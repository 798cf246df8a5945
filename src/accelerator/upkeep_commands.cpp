/*
 * Handles the upkeep of an installed Accelerator: service actions, clearing cache namespaces and
 * opening its pages or folders. Each handler checks its arguments, loads the preferences and runs
 * discovery with them, then acts on what was found. Clearing is the one that changes something, so
 * it alone announces the change and returns a new view.
 */
#include "accelerator/upkeep_commands.hpp"

#include <fmt/format.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "accelerator/accelerator_view.hpp"
#include "accelerator/clearing_tools.hpp"
#include "commands/call.hpp"
#include "kiv-core/accelerator/accelerator_pages.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/accelerator_status.hpp"
#include "kiv-core/accelerator/cache_namespaces.hpp"
#include "kiv-core/accelerator/install_discovery.hpp"
#include "kiv-core/accelerator/namespace_clearing.hpp"
#include "kiv-core/accelerator/service_action.hpp"
#include "platform/json/json_error.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/url/url.hpp"

namespace orvane::accelerator {

namespace {

namespace json = platform::json;
namespace accel = ::kiv::accelerator;
using commands::Mode;

// Each path ends in call.fail, whose message is the actual result: bad action, unreadable
// preferences, no service found, or the step the user has to run.
void accelerator_service_command(commands::Call& call) {
  auto action = call.args().text("action");
  if (!action) return call.fail(action.error());
  auto prefs = load_accelerator_prefs();
  if (!prefs) return call.fail(prefs.error());
  // The action is checked before it is put into any suggested command line.
  auto steps = accel::service_steps(*action);
  if (!steps) return call.fail(steps.error());
  const auto found = accel::detect_accelerator_install(prefs->accelerator);
  if (!found.service) return call.fail(accel::manage_service_yourself(*action));
  // The launcher has no way to run systemctl with administrator rights: the first step is
  // named for the user to run, and no program is started.
  call.fail(accel::needs_administrator(steps->front()));
}

void accelerator_clear_command(commands::Call& call) {
  auto member = call.args().record("request");
  if (!member) return call.fail(member.error());
  auto request = accel::read_clear_request(**member);
  if (!request) {
    return call.fail(fmt::format("invalid args `request` for command `{}`: {}", call.name(),
                                 request.error().text()));
  }
  auto prefs = load_accelerator_prefs();
  if (!prefs) return call.fail(prefs.error());
  auto& runtime = call.app().runtime();
  // Discovery goes to a blocking job here, whereas the service and open handlers call it directly,
  // being registered as blocking commands.
  auto found = platform::runtime::run_blocking_job(
      runtime, [&prefs] { return accel::detect_accelerator_install(prefs->accelerator); });
  if (!found) return call.fail(found.error());
  if (!found->executable) return call.fail("No Unity Accelerator is installed on this machine.");
  // An empty list is treated like a missing one: `[]` gives the defaults worked out from the
  // linked and known projects, while a list with one prefix is used exactly as sent.
  const std::vector<std::string> prefixes =
      request->prefixes && !request->prefixes->empty()
          ? *request->prefixes
          : accel::default_namespace_prefixes(prefs->accelerator.linked, prefs->launcher.projects);
  // The job borrows the locals by reference, so they must outlive it. The executable can be
  // dereferenced because its absence was answered above.
  auto cleared = platform::runtime::run_blocking_job(runtime, [&] {
    return accel::clear_accelerator_namespaces(request->scope, prefixes, *found->executable,
                                               found->protobuf_port, clearing_tools());
  });
  if (!cleared) return call.fail(cleared.error());
  if (!*cleared) return call.fail(cleared->error());
  // Sent as soon as the clearing is done and before the view is built: if the view fails the call
  // fails too, but other listeners still learn that the cache changed.
  static_cast<void>(call.app().emit("accelerator-changed", json::Value()));
  auto view = build_accelerator_view(call.app(), false);
  if (!view) return call.fail(view.error());
  json::Value out = json::Value::object();
  json::Value namespaces = json::Value::array();
  for (const auto& ns : (*cleared)->namespaces) namespaces.push(ns);
  out.set("namespaces", std::move(namespaces));
  // Stays an empty array in this handler; what was cleared is listed under `namespaces`.
  out.set("deletedDirs", json::Value::array());
  out.set("output", (*cleared)->output);
  out.set("view", std::move(*view));
  call.ok(std::move(out));
}

void accelerator_open_command(commands::Call& call) {
  auto what = call.args().text("what");
  if (!what) return call.fail(what.error());
  auto prefs = load_accelerator_prefs();
  if (!prefs) return call.fail(prefs.error());
  // The places come from a fresh discovery, so a changed port or folder is picked up on the next
  // open.
  const auto places =
      accel::accelerator_places(accel::detect_accelerator_install(prefs->accelerator));
  auto target = accel::accelerator_page(*what, places);
  if (!target) return call.fail(target.error());
  // A page that is already a URL is passed on as it is; a place on disk is first turned into a
  // file URL, so that open_external gets an address in both cases.
  const std::string address = target->kind == accel::PageTarget::Kind::url
                                  ? target->place
                                  : platform::url::file_url(target->place);
  if (auto opened = call.app().open_external(address); !opened) return call.fail(opened.error());
  call.ok(json::Value());
}

constexpr commands::Command kCommands[] = {
    // Service and open look for the installed Accelerator, which runs programs and reads files.
    {"accelerator_service", Mode::blocking, accelerator_service_command},
    {"accelerator_clear", Mode::network, accelerator_clear_command},
    {"accelerator_open", Mode::blocking, accelerator_open_command},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const commands::Command> upkeep_commands() {
  return kCommands;
}

}  // namespace orvane::accelerator
