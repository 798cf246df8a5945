/*
 * Joins the subsystems' command lists into one table, finds a command by name and runs it for one
 * call. dispatch_command() moves the invocation into a Call only after the lookup succeeds, then
 * hands it to invoke(), directly for a synchronous command or in a task on the lane its mode
 * selects. Exceptions from a body stop in invoke(), and a call left unanswered is rejected when
 * its last owner lets go.
 */
#include "commands/command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "accelerator/accelerator_commands.hpp"
#include "accelerator/installer_commands.hpp"
#include "accelerator/upkeep_commands.hpp"
#include "apps/app_commands.hpp"
#include "apps/dev_endpoint_commands.hpp"
#include "apps/preference_commands.hpp"
#include "auth/auth_commands.hpp"
#include "calls/call_commands.hpp"
#include "chat/chat_commands.hpp"
#include "commands/shell_commands.hpp"
#include "game/game_commands.hpp"
#include "ipc/ipc_commands.hpp"
#include "kiv/kiv_commands.hpp"
#include "kiv/publish_commands.hpp"
#include "kiv/template_commands.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "self_update/self_update_commands.hpp"
#include "steamvr/steam_commands.hpp"
#include "unity/unity_commands.hpp"
#include "updates/update_commands.hpp"

namespace orvane::commands {

namespace {

std::vector<Command> build_table() {
  std::vector<Command> table;
  for (auto part : {shell_commands(), apps::app_commands(), apps::preference_commands(),
                    apps::dev_endpoint_commands(), auth::auth_commands(),
                    updates::update_commands(), ipc::ipc_commands(),
                    steamvr::steam_commands(), game::game_commands(),
                    kiv::kiv_commands(), kiv::publish_commands(), chat::chat_commands(),
                    kiv::template_commands(),
                    self_update::self_update_commands(),
                    calls::call_commands(), unity::unity_commands(),
                    accelerator::accelerator_commands(), accelerator::installer_commands(),
                    accelerator::upkeep_commands()}) {
    table.insert(table.end(), part.begin(), part.end());
  }
  return table;
}

}  // namespace

// Built once, on the first call, even when several threads arrive together. It does not change
// afterwards, so the pointers find_command() gives to queued tasks keep naming the same entries.
std::span<const Command> command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table()) {
    // Names match exactly, case included, and with a duplicate name the earlier list in
    // build_table() wins.
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

void invoke(const Command& command, Call& call) {
  std::string error;
  try {
    command.run(call);
    // A return without an answer is accepted here, since the body may have kept the call to answer
    // later.
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  platform::log::error("orvane::commands", "command failed with an exception",
                       {{"command", command.name}, {"error", std::string_view(error)}});
  // The page gets this general text while the exception's own text goes only to the log; fail()
  // does nothing if the body had answered before throwing.
  call.fail(fmt::format(
      "The launcher could not finish {}. Please try again. Contact support if this keeps "
      "happening.",
      command.name));
}

bool dispatch_command(Invocation& invocation, AppHandle& app) {
  const Command* command = find_command(invocation.name);
  if (command == nullptr) return false;
  if (command->mode == Mode::sync) {
    // This call lives on the stack with no shared_ptr owner, so shared_from_this() would throw in
    // a synchronous body.
    Call call(std::move(invocation), app);
    invoke(*command, call);
    return true;
  }
  auto call = std::make_shared<Call>(std::move(invocation), app);
  auto task = [call, command] { invoke(*command, *call); };
  // A task the runtime drops unrun at shutdown drops the call, which rejects it.
  if (command->mode == Mode::blocking) {
    app.runtime().spawn_blocking(std::move(task));
  } else if (command->mode == Mode::network) {
    app.runtime().spawn_network(std::move(task));
  } else {
    app.runtime().spawn(std::move(task));
  }
  return true;
}

}  // namespace orvane::commands
