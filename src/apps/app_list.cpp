/*
 * Builds the installed-apps list by joining what the registry remembers with what the disk shows
 * now. The listing function copies each registry entry into a row, turns its path and times into
 * text, then probes the install folder for existence and size. The row type writes itself out as a
 * JSON object. Nothing here changes the registry or the folders.
 */
#include "apps/app_list.hpp"

#include "platform/text/utf8.hpp"
#include "platform/time/rfc3339.hpp"
#include "quarn-core/fs/dir_size.hpp"

namespace orvane::apps {

namespace json = platform::json;

json::Value AppListEntry::to_json() const {
  json::Value v = json::Value::object();
  v.set("app_id", app_id);
  v.set("display_name", display_name);
  v.set("install_dir", install_dir);
  // A missing version or size is written as null rather than left out, so each row carries the
  // same eight keys.
  v.set("installed_version", installed_version ? json::Value(*installed_version) : json::Value(nullptr));
  v.set("installed_at", installed_at);
  v.set("last_updated_at", last_updated_at);
  v.set("exists", exists);
  v.set("size_bytes", size_bytes ? json::Value(*size_bytes) : json::Value(nullptr));
  return v;
}

std::vector<AppListEntry> list_installed_apps(const state::LauncherState& state) {
  std::vector<AppListEntry> rows;
  rows.reserve(state.installed_apps.size());
  for (const auto& [id, app] : state.installed_apps) {
    AppListEntry row;
    row.app_id = id;
    row.display_name = app.display_name;
    row.install_dir = platform::text::to_utf8_lossy(app.install_dir.native());
    row.installed_version = app.installed_version;
    row.installed_at = platform::time::format_rfc3339_offset(app.installed_at);
    row.last_updated_at = platform::time::format_rfc3339_offset(app.last_updated_at);
    row.exists = quarn::metadata_readable(app.install_dir);
    // A folder that cannot be read is not walked. When the walk itself fails the size stays empty,
    // so a row can have exists true and size_bytes null.
    if (row.exists) {
      if (auto size = quarn::dir_size(app.install_dir)) row.size_bytes = *size;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orvane::apps
