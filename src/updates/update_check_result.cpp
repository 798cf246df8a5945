/*
 * Turns the result of an update check into a JSON object whose "kind" names the case. std::visit
 * picks the ToJson overload for the alternative held; that overload starts from with_kind and adds
 * its own fields, and the two cases with an install condition pass through set_condition. Flags,
 * the room needed and the condition are left out at their default, so whoever reads the object
 * must take a missing key as false, 0 or none.
 */
#include "updates/update_check_result.hpp"

namespace orvane::updates {

namespace json = platform::json;

namespace {

json::Value with_kind(std::string_view kind) {
  json::Value v = json::Value::object();
  v.set("kind", kind);
  return v;
}

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// new condition without a text here.
void set_condition(json::Value& v, InstallCondition c) {
  switch (c) {
    case InstallCondition::none:
      return;
    case InstallCondition::update_unfinished:
      v.set("install_condition", "update_unfinished");
      return;
    case InstallCondition::repair_unfinished:
      v.set("install_condition", "repair_unfinished");
      return;
    case InstallCondition::files_missing:
      v.set("install_condition", "files_missing");
      return;
  }
}

struct ToJson {
  json::Value operator()(const UpdateCheckResult::NotSignedIn&) const {
    return with_kind("not_signed_in");
  }
  json::Value operator()(const UpdateCheckResult::Available& a) const {
    json::Value v = with_kind("available");
    // This key is written even without an installed version, as null, unlike the flags below,
    // which are dropped.
    v.set("installed_version",
          a.installed_version ? json::Value(*a.installed_version) : json::Value(nullptr));
    v.set("available_version", a.available_version);
    v.set("install_size_bytes", a.install_size_bytes);
    v.set("download_size_bytes", a.download_size_bytes);
    if (a.older) v.set("older", true);
    if (a.files_present) v.set("files_present", true);
    if (a.staged_files) v.set("staged_files", true);
    if (a.room_needed_bytes != 0) v.set("room_needed_bytes", a.room_needed_bytes);
    set_condition(v, a.condition);
    return v;
  }
  json::Value operator()(const UpdateCheckResult::UpToDate& u) const {
    json::Value v = with_kind("up_to_date");
    v.set("version", u.version);
    if (u.staged_files) v.set("staged_files", true);
    set_condition(v, u.condition);
    return v;
  }
  json::Value operator()(const UpdateCheckResult::Error& e) const {
    json::Value v = with_kind("error");
    v.set("message", e.message);
    return v;
  }
  json::Value operator()(const UpdateCheckResult::Custom&) const { return with_kind("custom"); }
};

}  // namespace

json::Value UpdateCheckResult::to_json() const {
  return std::visit(ToJson{}, value);
}

}  // namespace orvane::updates
