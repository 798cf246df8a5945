/*
 * Command handlers for the local templates, gathered in one table. The handlers that work on the
 * kiv home read their arguments from the Call first, and the first bad one ends the command with
 * call.fail; only then do they look up the home and call the function that does the work, so a
 * malformed request never gets as far as the templates. The listing handler takes the launcher
 * state instead of the home and passes on what templates_view returns. Nothing is kept here
 * between calls.
 */
#include "kiv/template_commands.hpp"

#include <fmt/format.h>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/command_answer.hpp"
#include "kiv/local_templates.hpp"
#include "kiv/templates_view.hpp"
#include "platform/json/key_order.hpp"

namespace orvane::kiv {

using commands::Call;
using commands::Command;
using commands::Mode;

namespace json = platform::json;

namespace {

// The templates commands read only the kiv home: no package-manager state, no lock.
std::expected<std::filesystem::path, std::string> home_folder() {
  // The error is reduced to its message because the handlers pass plain text to call.fail.
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  return std::move(*home);
}

// The `definition` argument: an object read for its members alone (the save judges the id and
// sets the format version). Its objects are taken in name order, as every JSON value handed to
// a command holds them, so the entries of kivDependencies and the unknown members are sorted.
std::expected<::kiv::TemplateDefinition, std::string> definition_argument(const Call& call) {
  // Two layers: the expected says whether the argument could be read, and what it holds is
  // dereferenced once more to reach the JSON value, hence the double star below.
  auto member = call.args().record("definition");
  if (!member) return std::unexpected(std::move(member.error()));
  auto read = ::kiv::read_template_definition_value(json::in_key_order(**member));
  // The reader's message knows nothing of the command, so it is wrapped with the argument and
  // command names; for kiv_template_save the text begins "invalid args `definition` for command
  // `kiv_template_save`:".
  if (!read) {
    return std::unexpected(fmt::format("invalid args `definition` for command `{}`: {}",
                                       call.name(), read.error().message));
  }
  return std::move(*read);
}

void kiv_templates_command(Call& call) {
  auto state = call.state();
  if (!state) return;
  auto refresh = call.args().boolean("refresh");
  if (!refresh) return call.fail(refresh.error());
  // The whole expected goes to answer, error included, so this handler needs no failure branch of
  // its own after the arguments are read.
  answer(call, templates_view(state, *refresh));
}

void kiv_template_save_command(Call& call) {
  auto definition = definition_argument(call);
  if (!definition) return call.fail(definition.error());
  // Two kinds of result are kept apart: a bad originalId fails the command here, while the
  // optional inside, empty or not, is handed on for save_local_template to interpret.
  auto original = call.args().optional_text("originalId");
  if (!original) return call.fail(original.error());
  auto home = home_folder();
  if (!home) return call.fail(home.error());
  // The definition is moved into the save and must not be used after this line; the answer is
  // built from the row that comes back.
  auto row = save_local_template(*home, std::move(*definition), *original);
  if (!row) return call.fail(row.error());
  call.ok(to_json(*row));
}

void kiv_template_delete_command(Call& call) {
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  auto home = home_folder();
  if (!home) return call.fail(home.error());
  auto done = delete_local_template(*home, *id);
  if (!done) return call.fail(done.error());
  // A deletion has no row to show, so success is answered with a default-constructed JSON value.
  call.ok(json::Value());
}

void kiv_template_from_project_command(Call& call) {
  CaptureRequest request;
  auto path = call.args().text("path");
  if (!path) return call.fail(path.error());
  request.project = *path;
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  request.id = std::move(*id);
  // The three optional texts share one path: a key is paired with a pointer to the request field
  // it fills. The pairs must have the same type for the braced list to compile, so a further field
  // of that type needs just another pair. The pointers refer to the local request, which outlives
  // the loop.
  for (auto [key, slot] :
       {std::pair{"displayName", &request.display_name},
        std::pair{"description", &request.description}, std::pair{"base", &request.base}}) {
    auto value = call.args().optional_text(key);
    if (!value) return call.fail(value.error());
    *slot = std::move(*value);
  }
  auto home = home_folder();
  if (!home) return call.fail(home.error());
  // The request is complete at this point; its fields were all read before the home was looked up,
  // so a bad "base" stops the command without any capture being started.
  auto row = capture_local_template(*home, request);
  if (!row) return call.fail(row.error());
  call.ok(to_json(*row));
}

void kiv_template_import_command(Call& call) {
  auto file = call.args().text("file");
  if (!file) return call.fail(file.error());
  auto home = home_folder();
  if (!home) return call.fail(home.error());
  auto imported = import_local_template(*home, *file);
  if (!imported) return call.fail(imported.error());
  call.ok(to_json(*imported));
}

void kiv_template_export_command(Call& call) {
  auto id = call.args().text("id");
  if (!id) return call.fail(id.error());
  auto out_dir = call.args().text("outDir");
  if (!out_dir) return call.fail(out_dir.error());
  auto home = home_folder();
  if (!home) return call.fail(home.error());
  auto written = export_local_template(*home, *id, *out_dir);
  if (!written) return call.fail(written.error());
  // The answer is the path the export reports, as a JSON string.
  call.ok(json::Value(written->string()));
}

// The listing alone runs as Mode::network, since it goes through the repository listings; the
// others work on the kiv home and run as Mode::async. A new handler can be reached through this
// table only once it has a row here.
constexpr Command kCommands[] = {
    {"kiv_templates", Mode::network, kiv_templates_command},
    {"kiv_template_save", Mode::async, kiv_template_save_command},
    {"kiv_template_delete", Mode::async, kiv_template_delete_command},
    {"kiv_template_from_project", Mode::async, kiv_template_from_project_command},
    {"kiv_template_import", Mode::async, kiv_template_import_command},
    {"kiv_template_export", Mode::async, kiv_template_export_command},
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const Command> template_commands() {
  return kCommands;
}

}  // namespace orvane::kiv
