#include "deep_links/deep_link_routing.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/deep_link_intake.hpp"
#include "auth/sign_in.hpp"
#include "config/app_config.hpp"
#include "deep_links/deep_link.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/log/log.hpp"
#include "platform/process/run.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "platform/xdg/desktop_entry.hpp"
#include "platform/xdg/mime_apps.hpp"

namespace orvane::deep_links {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::deep_links";
constexpr std::string_view kScheme = "ov-launcher";

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

// A small file's text; none when it cannot be read or is no small file.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = platform::fs::read_bounded(path, std::uint64_t{64} << 10);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void route(AppState& state, const DeepLink& link, const std::vector<std::string>& keys) {
  if (const auto* kiv = std::get_if<kiv::KivLink>(&link)) {
    kiv::handle_kiv_link(state, *kiv);
  } else if (const auto* launch = std::get_if<game::LaunchLink>(&link)) {
    game::spawn_launch_link_handler(state, *launch);
  } else if (const auto* call = std::get_if<CallLink>(&link)) {
    calls::handle_call_link(state, call->id);
  } else if (const auto* auth = std::get_if<AuthLink>(&link)) {
    state.app.runtime().spawn_network(
        [&state, a = *auth] { auth::handle_auth_callback(state, a.code, a.state); });
  } else if (const auto* unreadable = std::get_if<UnreadableAuthLink>(&link)) {
    state.app.runtime().spawn([&state, link_state = unreadable->state, k = list_text(keys)] {
      auth::report_unreadable_auth_callback(state, link_state, k);
    });
  } else {
    log::warn(kLog, "deep link did not match a known route");
  }
}

}  // namespace

void handle_deep_links(AppState& state, const std::vector<std::string>& urls) {
  for (const auto& text : urls) {
    auto url = platform::url::parse(text);
    if (!url) continue;
    const auto keys = query_keys(*url);
    if (url->host) {
      log::info(kLog, "received deep link",
                {{"scheme", url->scheme}, {"host", *url->host}, {"keys", list_text(keys)}});
    } else {
      log::info(kLog, "received deep link", {{"scheme", url->scheme}, {"keys", list_text(keys)}});
    }
    route(state, classify_deep_link(*url), keys);
  }
}

void setup_deep_links(AppState& state, DeepLinkIntake& intake, std::span<const std::string> args) {
  intake.remember(args);
  intake.listen([&state](const std::vector<std::string>& urls) { handle_deep_links(state, urls); });
  // Links of this start: no sign-in can be in flight in a process that has just started, and a
  // link of no known route is dropped without a word.
  for (const auto& text : intake.links_in(args)) {
    auto url = platform::url::parse(text);
    if (!url) continue;
    const DeepLink link = classify_deep_link(*url);
    if (std::holds_alternative<kiv::KivLink>(link) ||
        std::holds_alternative<game::LaunchLink>(link) || std::holds_alternative<CallLink>(link)) {
      route(state, link, {});
    }
  }
  // "--handle-launch-link" brings a launch link that came with other arguments: the first one.
  if (std::ranges::find(args, std::string_view("--handle-launch-link")) != args.end()) {
    for (const auto& arg : args) {
      auto url = platform::url::parse(arg);
      if (!url) continue;
      if (auto launch = game::parse_launch_link(*url)) {
        game::spawn_launch_link_handler(state, *launch);
        break;
      }
    }
  }
}

namespace {

constexpr std::string_view kEntryHead =
    "[Desktop Entry]\nType=Application\nName=Orvane Launcher\nExec=";
constexpr std::string_view kEntryTail = "Terminal=false\nNoDisplay=true\nMimeType=";

std::string handler_mime() {
  return "x-scheme-handler/" + std::string(kScheme);
}

std::string handler_entry_name(const std::string& program) {
  return std::filesystem::path(program).filename().string() + "-handler.desktop";
}

// The handler entry this launcher writes for `program`.
std::string handler_entry(const std::string& program) {
  // The entry's format writes a "%" of the path as "%%", but GLib looks for the program before
  // it undoes that and drops the entry as broken: such a program is started through env, which
  // GLib finds and which receives the path with the "%" restored.
  std::string exec = platform::xdg::exec_argument(program) + " %u\n";
  if (program.find('%') != std::string::npos) exec.insert(0, "/usr/bin/env ");
  return std::string(kEntryHead) + exec + std::string(kEntryTail) + handler_mime() + ";\n";
}

// The program a handler entry of ours starts; none for an entry that this launcher did not write.
std::optional<std::string> handler_program(std::string_view entry) {
  const std::string tail = " %u\n" + std::string(kEntryTail) + handler_mime() + ";\n";
  if (!entry.starts_with(kEntryHead) || !entry.ends_with(tail) ||
      entry.size() < kEntryHead.size() + tail.size())
    return std::nullopt;
  auto args = platform::xdg::exec_arguments(
      entry.substr(kEntryHead.size(), entry.size() - kEntryHead.size() - tail.size()));
  if (!args) return std::nullopt;
  if (args->size() == 2 && (*args)[0] == "/usr/bin/env") args->erase(args->begin());
  if (args->size() != 1) return std::nullopt;
  return std::move(args->front());
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);
}

// A package's own desktop entry declares the scheme: a handler entry that this launcher wrote
// earlier, and the default that names it, go when they start this very program (the package's
// entry takes over, and would otherwise be shadowed by one that outlives the package) or one
// that is not there any more. One that starts another launcher that is still there (an AppImage)
// stays.
void forget_own_scheme_handler(const std::string& program) {
  const std::string scheme(kScheme);
  const auto apps = platform::xdg::applications_dir();
  if (!apps) return;
  const std::filesystem::path dir = *apps;
  const std::string entry_name = handler_entry_name(program);
  const auto entry = dir / entry_name;
  std::error_code ec;
  if (std::filesystem::symlink_status(entry, ec).type() != std::filesystem::file_type::not_found) {
    const auto text = read_text(entry);
    const auto target = text ? handler_program(*text) : std::nullopt;
    if (!target) return;
    if (!same_file(*target, program) && ::access(target->c_str(), X_OK) == 0) return;
    if (!std::filesystem::remove(entry, ec) && ec) {
      log::warn(kLog, "could not remove the launcher's own scheme handler",
                {{"error", ec.message()}, {"scheme", scheme}});
      return;
    }
    static_cast<void>(platform::process::run({"update-desktop-database", dir.string()}));
    log::info(kLog, "removed the launcher's own scheme handler; the package's entry has the scheme",
              {{"scheme", scheme}, {"program", *target}});
  }
  // Without its entry, a default that names it leaves the scheme with no handler.
  auto forgotten = platform::xdg::forget_mime_application(handler_mime(), entry_name);
  if (!forgotten) {
    log::warn(kLog, "could not remove the default of the launcher's own scheme handler",
              {{"error", forgotten.error()}, {"scheme", scheme}});
  } else if (*forgotten) {
    log::info(kLog, "removed the default of the launcher's own scheme handler",
              {{"scheme", scheme}});
  }
}

}  // namespace

void register_deep_link_scheme(const std::string& program, bool package_declares_scheme) {
  if (package_declares_scheme) {
    forget_own_scheme_handler(program);
    return;
  }
  const std::string scheme(kScheme);
  const std::string mime = handler_mime();
  const std::string entry_name = handler_entry_name(program);
  auto query = platform::process::run({"xdg-mime", "query", "default", mime});
  if (!query) {
    log::debug(kLog, "skipping deep-link registration",
               {{"error", query.error()}, {"scheme", scheme}});
    return;
  }
  const auto apps = platform::xdg::applications_dir();
  if (!apps) {
    log::warn(kLog, "failed to register deep-link scheme",
              {{"error", "HOME names no folder to hold the handler entry"}, {"scheme", scheme}});
    return;
  }
  const std::filesystem::path dir = *apps;
  const std::string entry = handler_entry(program);
  // The desktop names our entry and the entry still starts this program (it may have moved).
  if (platform::text::to_utf8_lossy(query->out).find(entry_name) != std::string::npos &&
      read_text(dir / entry_name) == entry) {
    log::debug(kLog, "deep-link scheme already registered", {{"scheme", scheme}});
    return;
  }
  std::string failure;
  if (auto written = platform::fs::write_file_atomic(dir / entry_name, entry, 0644); !written) {
    failure = written.error().path.string() + ": " + written.error().cause;
  } else {
    static_cast<void>(platform::process::run({"update-desktop-database", dir.string()}));
    auto set = platform::process::run({"xdg-mime", "default", entry_name, mime});
    if (!set) {
      failure = set.error();
    } else if (set->exit_code != 0) {
      failure = "xdg-mime default exited with status " + std::to_string(set->exit_code);
    }
  }
  if (failure.empty()) {
    log::info(kLog, "registered deep-link scheme", {{"scheme", scheme}});
  } else {
    log::warn(kLog, "failed to register deep-link scheme",
              {{"error", failure}, {"scheme", scheme}});
  }
}

}  // namespace orvane::deep_links
