#include "self_update/self_update_status.hpp"

namespace orvane::self_update {

namespace json = platform::json;

namespace {
json::Value text_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}
}  // namespace

json::Value SelfUpdateStatus::to_json() const {
  auto v = json::Value::object();
  v.set("available", available);
  v.set("current_version", current_version);
  v.set("latest_version", text_or_null(latest_version));
  v.set("notes", text_or_null(notes));
  v.set("ready", ready);
  v.set("error", text_or_null(error));
  return v;
}

SelfUpdateStatus make_available_status(std::string current_version, const UpdateOffer& offer,
                                       bool ready) {
  return SelfUpdateStatus{
      true, std::move(current_version), offer.version, offer.notes, ready, std::nullopt};
}

SelfUpdateStatus unavailable_status(std::string current_version, std::optional<std::string> error) {
  return SelfUpdateStatus{
      false, std::move(current_version), std::nullopt, std::nullopt, false, std::move(error)};
}

}  // namespace orvane::self_update
