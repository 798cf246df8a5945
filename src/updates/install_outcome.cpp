/*
 * Writes the outcome as one JSON object whose keys are the field names.
 */
#include "updates/install_outcome.hpp"

namespace orvane::updates {

namespace json = platform::json;

json::Value InstallOutcome::to_json() const {
  json::Value v = json::Value::object();
  v.set("version", version);
  v.set("branch", branch);
  v.set("install_dir", install_dir);
  v.set("up_to_date_before", up_to_date_before);
  // An absent version is written as null, so the key is present in each answer.
  v.set("installed_version_after",
        installed_version_after ? json::Value(*installed_version_after) : json::Value(nullptr));
  v.set("paused", paused);
  v.set("discarded", discarded);
  return v;
}

}  // namespace orvane::updates
