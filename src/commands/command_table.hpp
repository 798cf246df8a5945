#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "commands/call.hpp"
#include "commands/invocation.hpp"

namespace orvane::commands {

enum class Mode : std::uint8_t {
  sync,   // runs inside the dispatcher, on the event-loop thread
  async,  // runs as a task on the async runtime's quick lane
  network,  // runs as a task on the runtime's network lane: for a command whose own task may wait
            // on the store, a registry or another server, so that however many of them are in
            // flight the other commands still have threads
  blocking,  // runs on the runtime's blocking pool: for a command that waits on another program
             // or a long scan, so that no task worker is held meanwhile
};

struct Command {
  std::string_view name;
  Mode mode;
  void (*run)(Call& call);
};

// Every command the interface can call, joined from the subsystems' own lists.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Runs the command's body for one call. Whatever the body throws (memory running out included)
// answers the call with a failure, unless it was answered already, and ends nothing else.
void invoke(const Command& command, Call& call);

// Runs the command the invocation names: a synchronous one before this returns, an
// asynchronous one as a task. False when no command has that name; the invocation is then
// untouched and the caller refuses it ("Command {} not found").
bool dispatch_command(Invocation& invocation, AppHandle& app);

}  // namespace orvane::commands
