/*
 * Answers the interface's Accelerator commands: status, admin password, preferences, terms, and
 * linking or unlinking projects. Each handler checks its arguments first and ends the call at the
 * first failure. The handlers that change something save it, through the preferences store or a
 * link sweep, and then answer with a view built afresh, so the answer shows what config.json holds
 * after the change. A failure late in that chain does not undo what an earlier step has saved.
 */
#include "accelerator/accelerator_commands.hpp"

#include <fmt/format.h>

#include "accelerator/accelerator_links.hpp"
#include "accelerator/accelerator_prefs_store.hpp"
#include "accelerator/accelerator_view.hpp"
#include "commands/call.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/admin_password.hpp"
#include "kiv-core/accelerator/project_linking.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::accelerator {

namespace {

namespace accel = ::kiv::accelerator;
namespace json = platform::json;
using commands::Mode;

// Ends a command whose change is already saved. If the view cannot be built the call fails,
// although the change itself stands.
void answer_view(commands::Call& call) {
  auto view = build_accelerator_view(call.app(), false);
  if (!view) return call.fail(view.error());
  call.ok(std::move(*view));
}

// The sweep's four lists followed by the view.
void answer_sweep(commands::Call& call, const accel::AcceleratorLinkSweep& sweep) {
  auto view = build_accelerator_view(call.app(), false);
  if (!view) return call.fail(view.error());
  json::Value out = accel::sweep_to_json(sweep);
  out.set("view", std::move(*view));
  call.ok(std::move(out));
}

// Sweeps (all known projects, or one), and tells the interface once the sweep went through.
std::expected<accel::AcceleratorLinkSweep, std::string> relink(
    AppHandle& app, const std::optional<std::filesystem::path>& only) {
  // Two results are nested here: the outer one tells whether the job ran, the inner one whether
  // the sweep worked. Both must be checked before the sweep is taken out with the double
  // dereference.
  auto swept = platform::runtime::run_blocking_job(
      app.runtime(), [only] { return sweep_accelerator_links(only); });
  if (!swept) return std::unexpected(swept.error());
  if (!*swept) return std::unexpected(swept->error());
  // The result of the emit is dropped on purpose: the projects are already swept, so a lost event
  // must not turn the command into a failure.
  static_cast<void>(app.emit("accelerator-changed", json::Value()));
  return std::move(**swept);
}

// Tells a bad value, whose message goes to the user as it is, from a malformed record, which gets
// the "invalid args" prefix. The match is on the message text, so rewording either message where
// it is made moves it to the other branch.
bool is_value_error(const std::string& message) {
  return message == accel::kEndpointMessage || message.ends_with(" is not an absolute folder path");
}

void status_command(commands::Call& call) {
  auto light = call.args().optional_boolean("light");
  if (!light) return call.fail(light.error());
  // A missing `light` counts as false and gives the full view.
  auto view = build_accelerator_view(call.app(), light->value_or(false));
  if (!view) return call.fail(view.error());
  call.ok(std::move(*view));
}

void admin_password_command(commands::Call& call) {
  auto password = platform::runtime::run_blocking_job(
      call.app().runtime(), [] { return accel::read_accelerator_password(); });
  if (!password) return call.fail(password.error());
  // No password found is a successful answer with an empty value, not a failure.
  call.ok(*password ? json::Value(std::move(**password)) : json::Value());
}

void set_prefs_command(commands::Call& call) {
  auto member = call.args().record("update");
  if (!member) return call.fail(member.error());
  auto update = accel::parse_prefs_update(**member);
  if (!update) {
    if (is_value_error(update.error())) return call.fail(update.error());
    return call.fail(
        fmt::format("invalid args `update` for command `{}`: {}", call.name(), update.error()));
  }
  // The config lock is held only inside this call. The sweep below takes it again and reloads the
  // preferences, so it works from what was just saved.
  auto saved = update_accelerator_prefs([&](accel::AcceleratorPrefs& prefs) {
    accel::apply_prefs_update(*update, prefs);
    return std::expected<void, std::string>{};
  });
  if (!saved) return call.fail(saved.error());
  auto swept = relink(call.app(), std::nullopt);
  if (!swept) return call.fail(swept.error());
  answer_view(call);
}

void accept_terms_command(commands::Call& call) {
  auto accepted = call.args().boolean("accepted");
  if (!accepted) return call.fail(accepted.error());
  auto saved = update_accelerator_prefs([&](accel::AcceleratorPrefs& prefs) {
    if (*accepted) {
      // The acceptance is stored with the version of the current release; `accepted` = false
      // clears the whole record.
      prefs.terms_accepted = accel::build_terms_acceptance(accel::accelerator_release().version);
    } else {
      prefs.terms_accepted.reset();
    }
    return std::expected<void, std::string>{};
  });
  if (!saved) return call.fail(saved.error());
  answer_view(call);
}

void link_command(commands::Call& call) {
  auto path = call.args().optional_text("path");
  if (!path) return call.fail(path.error());
  std::optional<std::filesystem::path> only;
  // Without a path `only` stays empty, and every known project is swept.
  if (*path) only = std::filesystem::path(**path);
  auto swept = relink(call.app(), only);
  if (!swept) return call.fail(swept.error());
  answer_sweep(call, *swept);
}

void unlink_project_command(commands::Call& call) {
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  auto unlinked = platform::runtime::run_blocking_job(
      call.app().runtime(), [p = std::filesystem::path(*path)] { return unlink_project(p); });
  if (!unlinked) return call.fail(unlinked.error());
  if (!*unlinked) return call.fail(unlinked->error());
  static_cast<void>(call.app().emit("accelerator-changed", json::Value()));
  // Only the unlinked list is filled, the others stay as constructed, so that the interface gets
  // the same answer shape as from a link command.
  accel::AcceleratorLinkSweep sweep;
  sweep.unlinked = std::move(**unlinked);
  answer_sweep(call, sweep);
}

constexpr commands::Command kCommands[] = {
    {"accelerator_status", Mode::network, status_command},
    {"accelerator_admin_password", Mode::blocking, admin_password_command},
    {"accelerator_set_prefs", Mode::network, set_prefs_command},
    {"accelerator_accept_terms", Mode::network, accept_terms_command},
    {"accelerator_link", Mode::network, link_command},
    {"accelerator_unlink_project", Mode::network, unlink_project_command},
};

}  // namespace

std::span<const commands::Command> accelerator_commands() {
  return kCommands;
}

}  // namespace orvane::accelerator
