#include "startup/run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/bootstrap_scripts.hpp"
#include "config/app_config.hpp"
#include "config/endpoint_check.hpp"
#include "launcher-core/fs/ensure_dir_writable.hpp"
#include "launcher-core/log_archive/log_archive.hpp"
#include "launcher-core/log_noise/log_noise.hpp"
#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "manifest/asset_set.hpp"
#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/log/daily_file_sink.hpp"
#include "platform/log/log.hpp"
#include "platform/log/pipeline.hpp"
#include "platform/log/stdout_sink.hpp"
#include "platform/memory/malloc_arenas.hpp"
#include "startup/big_stack_thread.hpp"
#include "startup/help_switch.hpp"
#include "startup/one_shot_switches.hpp"
#include "state/launcher_state.hpp"

namespace orvane::startup {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::startup";

struct Logging {
  log::ReloadHandle reload;
  log::FileSinkGuard file_guard;
  bool file_logging = false;
};

// Nothing the launcher opens may leak into the programs it starts: descriptors inherited from
// whoever started us are marked close-on-exec (our own are opened that way).
void close_inherited_descriptors_on_exec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// Builds the application manifest on a thread of its own with an 8 MiB stack; none when that
// fails, after telling why on standard error.
std::shared_ptr<const manifest::AppManifest> build_manifest() {
  std::shared_ptr<const manifest::AppManifest> built;
  const auto result = run_on_big_stack("orvane-app-ctx", 8 * 1024 * 1024, [&] {
    built = std::make_shared<const manifest::AppManifest>(
        manifest::build_app_manifest(manifest::embedded_asset_set(bridge::bootstrap_script_hashes())));
  });
  switch (result) {
    case BigStackResult::done: return built;
    case BigStackResult::thread_failed:
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
      return nullptr;
    case BigStackResult::threw:
      std::fputs("creating the generated application context panicked\n", stderr);
      return nullptr;
  }
  return nullptr;
}

// Steps that set up logging: the filter from the environment, the noise filter when the
// environment names no filter, standard output, and the daily file when its folder works.
std::optional<Logging> install_logging() {
  const char* env_filter = std::getenv(kLogFilterVariable);
  log::Filter filter = log::Filter::of(log::LevelFilter::info);
  // A value that does not parse, or names no directive at all, leaves the default.
  if (env_filter != nullptr) {
    if (auto parsed = log::Filter::parse(env_filter); parsed && !parsed->empty()) {
      filter = std::move(*parsed);
    }
  }
  const bool noise_filter = env_filter == nullptr;

  log::PipelineConfig config;
  config.filter = std::move(filter);
  config.drop = noise_filter ? &core::is_noise_record : nullptr;
  // Programs on the session channel, servers and links can each make a line be written again
  // and again: a kind's lines beyond the first few in ten seconds are counted, not written.
  config.repeats = log::RepeatLimits{};
  config.sinks.push_back(std::make_shared<log::StdoutSink>(log::StdoutSink::colour_from_environment()));

  const auto log_dir = core::resolve_log_dir();
  std::string file_error;
  std::shared_ptr<log::DailyFileSink> file;
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) {
    file_error = platform::os_error_text(ec);
  } else if (auto opened = log::DailyFileSink::open(log_dir, "launcher.log", 128000,
                                                    &platform::time::now_utc, core::kLogDayBytes)) {
    file = std::move(*opened);
    config.sinks.push_back(file);
  } else {
    file_error = opened.error();
  }

  auto reload = log::install(std::move(config));
  if (!reload) return std::nullopt;
  Logging logging{*reload, log::FileSinkGuard(file), file != nullptr};
  if (logging.file_logging) {
    log::info(kLog, "file logging enabled", {{"log_dir", log_dir.string()}});
  } else {
    log::warn(kLog, "could not create log dir - logging to stdout only",
              {{"e", file_error}, {"log_dir", log_dir.string()}});
  }
  return logging;
}

void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  const rlim_t before = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) {
    log::info(kLog, "raised open file limit",
              {{"before", static_cast<unsigned long long>(before)},
               {"after", static_cast<unsigned long long>(lim.rlim_cur)}});
  } else {
    const std::string error = platform::os_error_text(errno);
    log::warn(kLog, "could not raise open file limit",
              {{"before", static_cast<unsigned long long>(before)},
               {"want", static_cast<unsigned long long>(lim.rlim_max)},
               {"error", error}});
  }
}

}  // namespace

std::optional<log::Filter> parse_log_level(std::string_view level) {
  static constexpr std::string_view kLevels[] = {"trace", "debug", "info", "warn", "error"};
  for (auto l : kLevels) {
    if (level == l) return log::Filter::parse(level).value();
  }
  return std::nullopt;
}

std::variant<int, Prepared> prepare(std::span<char* const> args) {
  // Before the first thread: the launcher starts and ends threads all the time.
  platform::memory::cap_malloc_arenas();
  if (run_help_arg(args)) return 0;
  if (auto code = run_steamvr_unregister_arg(args)) return *code;
  if (run_remove_shortcuts_arg(args)) return 0;

  // A closed pipe must be an error where we write, not a signal that ends the launcher.
  ::signal(SIGPIPE, SIG_IGN);
  close_inherited_descriptors_on_exec();

  // WebKit's DMA-BUF renderer fails on many drivers; a value the user set is left alone.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);

  auto logging = install_logging();
  if (!logging) {
    std::fputs("failed to set global default subscriber\n", stderr);
    return 101;
  }
  raise_open_file_limit();

  auto app_manifest = build_manifest();
  if (!app_manifest) return 101;

  if (logging->file_logging) core::start_log_archiver(core::resolve_log_dir());

  config::AppConfig app_config = config::load_app_config();
  log::info(kLog, "starting Orvane launcher", {{"app_config", config::debug_string(app_config)}});

  const auto data_root = core::resolve_data_root();
  if (auto writable = core::ensure_dir_writable(data_root); !writable) {
    log::warn(kLog, "could not make the data root writable - settings/state may not persist this session",
              {{"e", writable.error()}, {"dir", data_root.string()}});
  }

  // Saves cut short by a kill leave their temporary files behind; a minute is far longer than
  // any save takes, so a save of another start in flight is left alone.
  std::size_t swept = 0;
  for (const auto& file :
       {core::resolve_settings_path(), core::resolve_library_dir() / "state.json"}) {
    swept += platform::fs::sweep_stale_temporaries(file, std::chrono::minutes(1));
  }
  if (swept > 0)
    log::info(kLog, "removed temporary files of interrupted saves", {{"count", swept}});

  auto [settings, settings_unsaved] = core::read_settings();
  if (settings.default_install_dir.empty()) {
    log::warn(kLog,
              "no home folder is known - installs are refused until an install folder is chosen");
  }

  if (std::getenv(kLogFilterVariable) == nullptr) {
    if (auto saved = parse_log_level(settings.log_level)) {
      if (auto applied = logging->reload.reload(std::move(*saved))) {
        log::info(kLog, "applied saved log level", {{"level", settings.log_level}});
      } else {
        log::warn(kLog, "could not apply saved log level",
                  {{"e", applied.error()}, {"level", settings.log_level}});
      }
    }
  }

  const config::ApiConfig builtin_api = app_config.api;
  if (settings.dev_mode && settings.dev_api_base_url) {
    // A saved override the launcher cannot use would break every call; the built-in one stays.
    if (auto problem = config::endpoint_problem(*settings.dev_api_base_url)) {
      log::warn(kLog, "developer endpoint override refused - using the built-in endpoint",
                {{"error", *problem}, {"base_url", *settings.dev_api_base_url}});
    } else {
      config::apply_dev_endpoint(app_config.api, *settings.dev_api_base_url);
      log::warn(kLog,
                "developer endpoint override active - this launcher is NOT pointed at production",
                {{"base_url", app_config.api.base_url}});
    }
  }

  auto [launcher_state, launcher_state_unsaved] = state::read_launcher_state();
  log::info(kLog, "loaded persistent settings + state",
            {{"default_install_dir", settings.default_install_dir.string()},
             {"installed_apps", launcher_state.installed_apps.size()}});

  Prepared out{{},
               logging->reload,
               std::move(logging->file_guard),
               std::move(app_manifest),
               std::move(app_config),
               builtin_api,
               std::move(settings),
               std::move(launcher_state),
               settings_unsaved,
               launcher_state_unsaved};
  for (char* a : args) out.args.emplace_back(a != nullptr ? a : "");
  return out;
}

}  // namespace orvane::startup
