/*
 * Builds the answers of the check and the download and turns them into JSON. The three builders
 * start from a default status, with both flags false and the optional texts empty, and fill in
 * what their case knows. None of them sets cannot_install, so a caller that needs it sets it on
 * the result.
 */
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
  v.set("held_back_version", text_or_null(held_back_version));
  v.set("cannot_install", text_or_null(cannot_install));
  return v;
}

SelfUpdateStatus make_available_status(std::string current_version, const UpdateOffer& offer,
                                       bool ready) {
  SelfUpdateStatus status;
  status.available = true;
  status.current_version = std::move(current_version);
  status.latest_version = offer.version;
  status.notes = offer.notes;
  status.ready = ready;
  return status;
}

SelfUpdateStatus unavailable_status(std::string current_version, std::optional<std::string> error) {
  SelfUpdateStatus status;
  status.current_version = std::move(current_version);
  status.error = std::move(error);
  return status;
}

SelfUpdateStatus held_back_status(std::string current_version, const UpdateOffer& offer,
                                  std::string text) {
  // Goes through the unavailable answer so that `available` stays false and latest_version stays
  // null: the version of the refused build shows up in held_back_version alone.
  auto status = unavailable_status(std::move(current_version), std::move(text));
  status.held_back_version = offer.version;
  return status;
}

}  // namespace orvane::self_update
