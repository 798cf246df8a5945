/*
 * Puts the API key commands and the publishing commands in one table of names, modes and handlers.
 * Each handler reads its arguments, calls the function that does the work and answers with its
 * result as JSON, or fails the call with the first error text. The publishing functions are handed
 * load_publish_context, and for templates build_template, as callbacks, so they reach the package
 * manager through this layer.
 */
#include "kiv/publish_commands.hpp"

#include "app/app_state.hpp"
#include "kiv/cli_key.hpp"
#include "kiv/kiv_publish.hpp"
#include "kiv/publish_context.hpp"
#include "kiv-core/template/template_package.hpp"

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
  // The context loader is passed, not called, so this handler itself loads nothing.
  auto outcome = kiv_publish_package(*state, load_publish_context, std::filesystem::path(*dir));
  if (!outcome) return call.fail(outcome.error());
  call.ok(outcome->to_json());
}

// The template's chain laid down and packed as a package, by the template store's builder.
std::expected<BuiltPackage, std::string> build_template(const ::kiv::KivContext& context,
                                                        const std::filesystem::path& template_dir,
                                                        const std::filesystem::path& output,
                                                        const AuthorInfo& author) {
  // Adapts the builder to the callback's types: its error is reduced to text, and the author's
  // details are spread over its separate parameters.
  auto packed = ::kiv::build_template_package(context, template_dir, output, author.version,
                                              author.author_name, author.license);
  if (!packed) return std::unexpected(packed.error().message());
  return BuiltPackage{std::move(packed->path), std::move(packed->manifest_text),
                      std::move(packed->warnings)};
}

// All three arguments are read before the work starts, so a call lacking its license fails before
// anything is built.
void kiv_template_publish_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  auto version = call.args().text("version");
  if (!version) return call.fail(version.error());
  auto license = call.args().text("license");
  if (!license) return call.fail(license.error());
  auto outcome =
      kiv_template_publish(*state, load_publish_context, build_template, *id, *version, *license);
  if (!outcome) return call.fail(outcome.error());
  call.ok(outcome->to_json());
}

// The mode must suit the handler: the key commands can hang on the keyring and are blocking, while
// the publishing ones are network commands.
constexpr Command kCommands[] = {
    {"kiv_cli_key_status", Mode::blocking, kiv_cli_key_status_command},
    {"store_kiv_cli_key", Mode::blocking, store_kiv_cli_key_command},
    {"kiv_publish_package", Mode::network, kiv_publish_package_command},
    {"kiv_template_publish", Mode::network, kiv_template_publish_command},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Command> publish_commands() {
  return kCommands;
}

}  // namespace orvane::kiv
