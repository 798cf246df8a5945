/*
 * Turns a download progress record into the JSON payload of its event.
 */
#include "self_update/self_update_progress.hpp"

namespace orvane::self_update {

platform::json::Value SelfUpdateProgress::to_json() const {
  auto v = platform::json::Value::object();
  v.set("kind", kind == Kind::progress ? "progress" : "finished");
  v.set("downloaded", static_cast<unsigned long long>(downloaded));
  if (kind == Kind::progress) {
    // An unknown length is sent as null, so the key is present in each progress event.
    v.set("content_length",
          content_length ? platform::json::Value(static_cast<unsigned long long>(*content_length))
                         : platform::json::Value(nullptr));
  }
  return v;
}

}  // namespace orvane::self_update
