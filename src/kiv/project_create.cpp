/*
 * Creates a Unity project from a template and then resolves the packages its manifest asks for.
 * The command reads the request and queues create_project, which checks the name and parent
 * folder, records approvals, settles the template version and lays the project down in a blocking
 * job. When the template's source is not approved, the reply describes what needs approval, and
 * the request can be sent again with that key in approve. Otherwise the new project is remembered
 * before its packages are resolved, so it stays listed even if that later step fails.
 */
#include "kiv/project_create.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "commands/call.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/template/create_project.hpp"
#include "kiv-core/template/template_store.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "kiv/approvals.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/offered_versions.hpp"
#include "kiv/operation_runner.hpp"
#include "kiv/project_turn.hpp"
#include "kiv/projects.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::text::trim;

namespace {

constexpr std::string_view kBadName = "choose a project name without slashes or special characters";

// Expects trimmed text. The name becomes a single folder under the parent, so separators and the
// two dot names, which would lead elsewhere, are refused. The remaining characters are ones
// Windows does not allow in file names.
bool is_usable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\*:?\"<>|") == std::string_view::npos;
}

// The list holds a single row because the failed creation reports one source. A template that
// needs more than one approval would be asked about one request at a time.
json::Value needs_approval(const ApprovalRow& row) {
  json::Value out = json::Value::object();
  out.set("status", "needsApproval");
  json::Value items = json::Value::array();
  items.push(to_json(row));
  out.set("items", std::move(items));
  return out;
}

std::expected<json::Value, std::string> create_project(const std::shared_ptr<AppState>& state,
                                                       AppHandle& app,
                                                       const CreateRequest& request) {
  const std::string name(trim(request.name));
  if (!is_usable_name(name)) return std::unexpected(std::string(kBadName));
  // A parent that is not absolute would be read against whatever folder the launcher runs in.
  const std::string parent(trim(request.parent_dir));
  // An empty text would fail the absolute-path check as well; it is caught first to give a message
  // that fits.
  if (parent.empty())
    return std::unexpected(std::string("choose the folder to create the project in"));
  if (!fs::path(parent).is_absolute()) {
    return std::unexpected(fmt::format(
        "`{}` is not an absolute path; choose the parent folder by its full path", parent));
  }
  const fs::path target = fs::path(parent) / name;

  auto loaded = load_kiv_state(state, &app, false);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (auto recorded = record_approvals(loaded->context, request.approve); !recorded)
    return std::unexpected(std::move(recorded.error()));

  auto reference = ::kiv::parse_template_source(request.template_text,
                                                ::kiv::templates_dir(loaded->context.home));
  // Listings are collected only for a package named without a version; a fixed version or another
  // kind of source skips that work. If no release is found, the version stays empty and the
  // reference goes on as it is.
  if (auto* package = std::get_if<::kiv::Package>(&reference); package && !package->version) {
    const auto index = ::kiv::collect_listings(loaded->context, {}).index;
    if (auto release = find_template_release(index, package->name))
      package->version = release->text;
  }
  ::kiv::CreateOptions options;
  // A blank value counts as no choice and leaves the option unset.
  if (request.unity && !trim(*request.unity).empty()) options.unity = request.unity;

  auto& runtime = app.runtime();
  auto ran =
      run_blocking_operation(runtime, [context = loaded->context, reference, target, options] {
        return ::kiv::create_project_from_template(context, reference, target, options);
      });
  // There are two layers of result: the outer one tells whether the job ran, the inner one whether
  // the creation succeeded.
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!*ran) {
    const ::kiv::KivError& error = ran->error();
    // A missing approval is the one creation error turned into a normal reply, so the interface
    // can ask the user. The others end the request with their message.
    if (!error.is<::kiv::KivError::NotApproved>()) return std::unexpected(error.message());
    const auto& source = *error.as<::kiv::KivError::NotApproved>().source;
    auto row = approval_row(source);
    if (!row) return std::unexpected(std::move(row.error()));
    return needs_approval(std::move(*row));
  }
  const ::kiv::CreatedProject& created = **ran;

  // The project is on the disk from here on. The error returns below do not remove it, so a failed
  // request can still leave a project behind.
  if (auto remembered = remember_project(created.project.root); !remembered)
    return std::unexpected(std::move(remembered.error()));
  auto manifest = ::kiv::load_project_manifest(created.project);
  if (!manifest) return std::unexpected(manifest.error().message());
  auto resolve =
      run_project_operation(runtime, new_install_options(*loaded, UpgradePolicy::keep()),
                            std::move(*manifest), std::nullopt, *loaded, created.project);
  // Only an error fails the request. An outcome that is not Applied is still passed on under
  // "resolve", so the status can be "created" while the packages are not yet installed.
  if (!resolve) return std::unexpected(std::move(resolve.error()));

  json::Value out = json::Value::object();
  out.set("status", "created");
  // Linux paths are plain bytes and need not be valid UTF-8, which JSON text requires, so paths
  // are converted with possible loss.
  out.set("path", platform::text::to_utf8_lossy(created.project.root.string()));
  out.set("template", created.package_name);
  out.set("templateVersion", created.package_version);
  json::Value imports = json::Value::array();
  for (const auto& p : created.imports) imports.push(platform::text::to_utf8_lossy(p.string()));
  out.set("imports", std::move(imports));
  out.set("warnings", text_list(created.warnings));
  out.set("editor", to_json(find_project_editor(created.project)));
  out.set("resolve", to_json(*resolve));
  return out;
}

}  // namespace

std::expected<CreateRequest, json::JsonError> read_create_request(const json::Value& v) {
  CreateRequest out;
  // The 5 is the number of values in the array form. That form goes by position, so the reads
  // below must keep the order of the struct's members.
  json::RecordReader reader(v, "struct CreateRequest", 5,
                            json::RecordReader::Positional::trailing_defaults);
  reader.required("template", out.template_text);
  reader.required("parentDir", out.parent_dir);
  reader.required("name", out.name);
  reader.field("unity", out.unity);
  reader.field("approve", out.approve);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::optional<::kiv::PackageVersion> find_template_release(const ::kiv::PackageIndex& index,
                                                           std::string_view name) {
  // Uses the same picker as pick_add_version, across all repositories and with releases preferred,
  // but hands back the exact version and not a range.
  const ::kiv::Candidate* chosen = newest_offered(index, name, std::nullopt, true);
  if (chosen == nullptr) return std::nullopt;
  return chosen->listed->version;
}

void kiv_create_project_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto member = call.args().record("request");
  if (!member) return call.fail(member.error());
  auto request = read_create_request(**member);
  if (!request) {
    return call.fail(fmt::format("invalid args `request` for command `{}`: {}", call.name(),
                                 request.error().message));
  }
  AppHandle& app = call.app();
  // The request is moved into the queued work, which runs after this function may have returned.
  run_in_project_turn(call, *state, [state, &app, request = std::move(*request)] {
    return create_project(state, app, request);
  });
}

}  // namespace orvane::kiv
