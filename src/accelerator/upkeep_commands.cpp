#include "accelerator/upkeep_commands.hpp"

#include <sys/stat.h>

#include "accelerator/accelerator_prefs_store.hpp"
#include "commands/call.hpp"
#include "kiv-core/accelerator/accelerator_pages.hpp"
#include "kiv-core/accelerator/accelerator_release.hpp"
#include "platform/url/url.hpp"

namespace orvane::accelerator {

namespace {

namespace json = platform::json;
namespace accel = ::kiv::accelerator;
using commands::Mode;

// The places the status view would show.
std::expected<accel::AcceleratorPlaces, std::string> current_places() {
  auto prefs = load_accelerator_prefs();
  if (!prefs) return std::unexpected(prefs.error());
  accel::AcceleratorPlaces places;
  if (auto installer = accel::installer_path(); installer) {
    struct stat st {};
    if (::stat(installer->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      places.installer_path = installer->string();
  }
  return places;
}

void accelerator_open_command(commands::Call& call) {
  auto what = call.args().text("what");
  if (!what) return call.fail(what.error());
  auto places = current_places();
  if (!places) return call.fail(places.error());
  auto target = accel::accelerator_page(*what, *places);
  if (!target) return call.fail(target.error());
  const std::string address = target->kind == accel::PageTarget::Kind::url
                                  ? target->place
                                  : platform::url::file_url(target->place);
  if (auto opened = call.app().open_external(address); !opened) return call.fail(opened.error());
  call.ok(json::Value());
}

constexpr commands::Command kCommands[] = {
    {"accelerator_open", Mode::async, accelerator_open_command},
};

}  // namespace

std::span<const commands::Command> upkeep_commands() {
  return kCommands;
}

}  // namespace orvane::accelerator
