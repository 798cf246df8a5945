#include "kiv/publish_commands.hpp"

#include "app/app_state.hpp"
#include "kiv/cli_key.hpp"
#include "kiv/kiv_publish.hpp"
#include "kiv/publish_context.hpp"

namespace orvane::kiv {

using commands::Call;
using commands::Command;
using commands::Mode;

namespace {

// The keyring may prompt or hang: these run as tasks, never on the event-loop thread.
void kiv_cli_key_status_command(Call& call) {
  call.ok(kiv_cli_key_status().to_json());
}

void store_kiv_cli_key_command(Call& call) {
  auto key = call.args().text("key");
  if (!key) return call.fail(key.error());
  auto status = store_cli_key(*key);
  if (!status) return call.fail(status.error());
  call.ok(status->to_json());
}

void kiv_publish_package_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto dir = call.args().text("dir");
  if (!dir) return call.fail(dir.error());
  auto outcome = kiv_publish_package(*state, load_publish_context, std::filesystem::path(*dir));
  if (!outcome) return call.fail(outcome.error());
  call.ok(outcome->to_json());
}

constexpr Command kCommands[] = {
    {"kiv_cli_key_status", Mode::async, kiv_cli_key_status_command},
    {"store_kiv_cli_key", Mode::async, store_kiv_cli_key_command},
    {"kiv_publish_package", Mode::async, kiv_publish_package_command},
};

}  // namespace

std::span<const Command> publish_commands() {
  return kCommands;
}

}  // namespace orvane::kiv
