/*
 * Keeps the user's own games, which live in the settings and not in the installed-apps registry.
 * Input from the interface is read from JSON, then checked and tidied by one shared builder that
 * both adding and editing go through. The result is stored in the settings list under the settings
 * lock and saved before the lock is let go. Removal takes out the list entry and leaves the game's
 * files alone.
 */
#include "apps/custom_games.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "app/app_state.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::apps {

namespace json = platform::json;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::custom_games";

// The generator is thread-local and seeded once per thread, so ids can be made without a lock. The
// number is padded to 16 hex digits: 255 gives "custom-00000000000000ff".
std::string new_custom_id() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("custom-{:016x}", random());
}

}  // namespace

std::expected<CustomGameInput, json::JsonError> custom_game_input_from_json(const json::Value& v) {
  CustomGameInput in;
  // Five is the full length of the array form. The last three fields may be left off its end,
  // which is why field order here must match the order the interface sends.
  json::RecordReader r(v, "struct CustomGameInput", 5,
                       json::RecordReader::Positional::trailing_defaults);
  r.required("name", in.name);
  r.required("executable", in.executable);
  r.field("args", in.args);
  r.field("working_dir", in.working_dir);
  r.field("env", in.env);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

// The executable is checked first because the fallback name is derived from it. The first problem
// found is returned and nothing is stored, so callers can run this before touching the settings.
std::expected<core::CustomGame, std::string> build_custom_game(const CustomGameInput& input,
                                                               std::string id) {
  core::CustomGame g;
  const std::string exe(text::trim(input.executable));
  if (exe.empty()) return std::unexpected(std::string("Choose an executable"));
  if (!exe.starts_with('/')) return std::unexpected(fmt::format("{} is not an absolute path", exe));
  // The error-code overloads report a path that cannot be examined as false instead of throwing,
  // so a permission problem ends in the same message as a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec))
    return std::unexpected(fmt::format("{} does not exist", exe));
  g.executable = exe;

  g.name = std::string(text::trim(input.name));
  // The stem drops only the last extension: "/games/rogue.x86_64" gives "rogue", and
  // "/games/my.game.sh" gives "my.game".
  if (g.name.empty()) g.name = text::to_utf8_lossy(g.executable.stem().native());

  // A blank folder counts as none given and leaves the field unset, so clearing the text box in
  // the interface is not an error.
  if (input.working_dir) {
    const std::string dir(text::trim(*input.working_dir));
    if (!dir.empty()) {
      if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(fmt::format("Working directory {} does not exist", dir));
      g.working_dir = std::filesystem::path(dir);
    }
  }

  // Each argument stays a separate entry and is never split at inner spaces: " -w 800 " becomes
  // the one argument "-w 800".
  for (const auto& a : input.args) {
    const auto trimmed = text::trim(a);
    if (!trimmed.empty()) g.args.emplace_back(trimmed);
  }
  // Only a blank name drops an entry. Values are copied untouched, and an empty value is kept.
  for (const auto& [name, value] : input.env) {
    if (!text::trim(name).empty()) g.env.emplace(name, value);
  }
  g.id = std::move(id);
  return g;
}

std::expected<core::CustomGame, std::string> add_custom_game(AppState& state,
                                                             const CustomGameInput& game) {
  // Built before the lock is taken, so the file system checks do not hold up other users of the
  // settings.
  auto built = build_custom_game(game, new_custom_id());
  if (!built) return built;
  // Held through the save, so no other settings change can slip in between the new entry and the
  // file written.
  auto settings = state.settings.lock();
  settings->custom_games.push_back(*built);
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  log::info(kLog, "custom game added",
            {{"id", built->id}, {"name", built->name}, {"exe", built->executable.string()}});
  return built;
}

std::expected<core::CustomGame, std::string> update_custom_game(AppState& state,
                                                                std::string_view id,
                                                                const CustomGameInput& game) {
  // The input is checked first: a bad executable is reported even for an unknown id.
  auto built = build_custom_game(game, std::string(id));
  if (!built) return built;
  auto settings = state.settings.lock();
  auto& games = settings->custom_games;
  // The match is replaced as a whole and in place: the list order holds, and an optional field
  // left out of the input is cleared, not kept from the old entry.
  auto it = std::find_if(games.begin(), games.end(),
                         [id](const core::CustomGame& g) { return g.id == id; });
  if (it == games.end()) return std::unexpected(fmt::format("No custom game with id {}", id));
  *it = *built;
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  log::info(kLog, "custom game updated", {{"id", built->id}, {"name", built->name}});
  return built;
}

std::expected<void, std::string> remove_custom_game(AppState& state, std::string_view id) {
  auto settings = state.settings.lock();
  auto& games = settings->custom_games;
  // The erase count tells an unknown id from a real removal, so an unknown id returns before
  // anything is saved.
  const auto removed = std::erase_if(games, [id](const core::CustomGame& g) { return g.id == id; });
  if (removed == 0) return std::unexpected(fmt::format("No custom game with id {}", id));
  if (auto saved = core::save_settings(*settings); !saved)
    return std::unexpected(saved.error().message());
  log::info(kLog, "custom game removed", {{"id", id}});
  return {};
}

std::vector<core::CustomGame> list_custom_games(AppState& state) {
  // The temporary lock lasts until the returned copy is made, so the caller gets a snapshot it can
  // read without locking.
  return state.settings.lock()->custom_games;
}

}  // namespace orvane::apps
