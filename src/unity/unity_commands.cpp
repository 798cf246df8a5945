/*
 * Answers commands about Unity: whether the Hub and which editors are installed, which editor and
 * modules a template needs, and how to get them through the Hub. Each handler reads its arguments
 * and, where needed, the app state, leaves at the first failure with that error's text, and
 * otherwise replies with JSON. A table ties the handlers to their command names and to the mode
 * they run in.
 */
#include "unity/unity_commands.hpp"

#include <string>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "game/process_scan.hpp"
#include "kiv-core/unity/hub_install.hpp"
#include "kiv-core/unity/hub_install_link.hpp"
#include "kiv-core/unity/template_modules.hpp"
#include "kiv-core/unity/unity_editors.hpp"
#include "kiv-core/unity/unity_hub.hpp"
#include "unity/template_lookup.hpp"

namespace orvane::unity {

namespace {

namespace json = platform::json;

using commands::Mode;

// The caller chooses the key for the download address because the two commands spell it
// differently: check_tool uses download_url, kiv_unity uses downloadUrl. An unknown location is
// sent as null, so the key is always there.
json::Value hub_json(const ::kiv::UnityHubStatus& hub, std::string_view url_key) {
  json::Value out = json::Value::object();
  out.set("installed", hub.installed);
  out.set("location", hub.location ? json::Value(*hub.location) : json::Value());
  out.set(std::string(url_key), hub.download_url);
  return out;
}

void check_tool_command(commands::Call& call) {
  auto tool = call.args().text("tool");
  if (!tool) return call.fail(tool.error());
  if (*tool != "unity-hub")
    return call.fail(fmt::format(
        "invalid args `tool` for command `check_tool`: unknown variant `{}`, expected `unity-hub`",
        *tool));
  call.ok(hub_json(::kiv::unity_hub_status(), "download_url"));
}

void kiv_unity_command(commands::Call& call) {
  json::Value out = json::Value::object();
  out.set("hub", hub_json(::kiv::unity_hub_status(), "downloadUrl"));
  json::Value editors = json::Value::array();
  for (const auto& e : ::kiv::list_unity_editors())
    editors.push(to_json(::kiv::describe_editor(e)));
  out.set("editors", std::move(editors));
  call.ok(std::move(out));
}

void kiv_required_editor_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto name = call.args().text("template");
  if (!name) return call.fail(name.error());
  auto manifest = template_manifest(state, *name);
  if (!manifest) return call.fail(manifest.error());
  // Stays empty both when no listing offers the template and when its manifest yields no editor.
  // Either way the reply is null and not a failure.
  std::optional<std::string> editor;
  if (*manifest) editor = ::kiv::required_template_editor(**manifest);
  call.ok(editor ? json::Value(*editor) : json::Value());
}

void kiv_required_modules_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto name = call.args().text("template");
  if (!name) return call.fail(name.error());
  auto manifest = template_manifest(state, *name);
  if (!manifest) return call.fail(manifest.error());
  // A template without a manifest is still looked up by its name, with a null pointer in place of
  // the manifest. The result is then narrowed to the modules that apply on Linux.
  const auto modules = ::kiv::modules_for_host(
      "linux", ::kiv::required_template_modules(*name, *manifest ? &**manifest : nullptr));
  json::Value out = json::Value::array();
  for (const auto& m : modules) out.push(m);
  call.ok(std::move(out));
}

void kiv_hub_install_link_command(commands::Call& call) {
  auto version = call.args().text("version");
  if (!version) return call.fail(version.error());
  auto state = call.state();
  if (!state) return;
  // A version for which no link can be made gives null, which the caller has to tell apart from an
  // error.
  auto link = ::kiv::hub_install_link(*version, state->config.kiv.unity_release_url);
  call.ok(link ? json::Value(*link) : json::Value());
}

void kiv_install_unity_modules_command(commands::Call& call) {
  auto version = call.args().text("version");
  if (!version) return call.fail(version.error());
  auto modules = call.args().text_list("modules");
  if (!modules) return call.fail(modules.error());
  auto state = call.state();
  if (!state) return;
  ::kiv::HubInstallSettings settings;
  // Ties the long wait for the Hub to the app's shutdown, so that quitting can end it early.
  settings.stop = state->quitting.get_token();
  settings.processes_in_dir = [](const std::filesystem::path& dir) {
    return game::find_processes_in_dir(dir).size();
  };
  auto status = ::kiv::install_unity_modules(*version, *modules, settings);
  if (!status) return call.fail(status.error());
  call.ok(to_json(*status));
}

constexpr commands::Command kCommands[] = {
    {"check_tool", Mode::sync, check_tool_command},
    // Describing each editor reads its install on disk; the Hub's module install waits for Unity
    // Hub for up to an hour.
    {"kiv_unity", Mode::blocking, kiv_unity_command},
    {"kiv_required_editor", Mode::network, kiv_required_editor_command},
    {"kiv_required_modules", Mode::network, kiv_required_modules_command},
    {"kiv_hub_install_link", Mode::network, kiv_hub_install_link_command},
    {"kiv_install_unity_modules", Mode::blocking, kiv_install_unity_modules_command},
};

}  // namespace

// The span points into a constant with static lifetime, so it stays valid for as long as the
// program runs.
std::span<const commands::Command> unity_commands() {
  return kCommands;
}

}  // namespace orvane::unity
