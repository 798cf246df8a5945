/*
 * Turns a progress payload into the JSON object sent with the event. to_json visits the variant,
 * the matching ToJson overload starts its object through with_kind, and then adds its own fields.
 * The kind words and key names are what the receiver reads, so a change to one of them must be
 * made there too.
 */
#include "updates/install_progress.hpp"

namespace orvane::updates {

namespace json = platform::json;

namespace {

json::Value with_kind(std::string_view kind) {
  json::Value v = json::Value::object();
  v.set("kind", kind);
  return v;
}

// Needs an overload that accepts each alternative of the variant: std::visit does not compile when
// one cannot be handled.
struct ToJson {
  json::Value operator()(const InstallProgress::Plan& p) const {
    json::Value v = with_kind("plan");
    // Both arrays are built even when empty, so a plan that removes nothing still carries an empty
    // removed list.
    json::Value files = json::Value::array();
    for (const auto& f : p.files) files.push(plan_entry_json(f));
    json::Value removed = json::Value::array();
    for (const auto& r : p.removed) removed.push(r);
    v.set("files", std::move(files));
    v.set("removed", std::move(removed));
    return v;
  }
  json::Value operator()(const InstallProgress::FileCleaned& p) const {
    json::Value v = with_kind("file_cleaned");
    v.set("path", p.path);
    return v;
  }
  // Totals are written even when zero, so a finalizing stage goes out with 0 for all three.
  json::Value operator()(const InstallProgress::Stage& p) const {
    json::Value v = with_kind("stage");
    v.set("stage", p.stage);
    v.set("total_files", p.total_files);
    v.set("total_bytes", p.total_bytes);
    v.set("total_chunks", p.total_chunks);
    return v;
  }
  json::Value operator()(const InstallProgress::FileVerified& p) const {
    json::Value v = with_kind("file_verified");
    v.set("path", p.path);
    return v;
  }
  json::Value operator()(const InstallProgress::FileStarted& p) const {
    json::Value v = with_kind("file_started");
    v.set("path", p.path);
    v.set("file_size", p.file_size);
    v.set("chunk_count", p.chunk_count);
    return v;
  }
  json::Value operator()(const InstallProgress::PatchStarted& p) const {
    json::Value v = with_kind("patch_started");
    v.set("path", p.path);
    v.set("bytes", p.bytes);
    return v;
  }
  // Here bytes_done is the engine's count for this patch, while chunk and file_skipped use the
  // same key for the running total over all files.
  json::Value operator()(const InstallProgress::PatchProgress& p) const {
    json::Value v = with_kind("patch_progress");
    v.set("path", p.path);
    v.set("bytes_done", p.bytes_done);
    v.set("total_bytes", p.total_bytes);
    return v;
  }
  // Carries both the step and the total: 50 bytes after 100 go out as bytes 50 and bytes_done 150.
  json::Value operator()(const InstallProgress::Chunk& p) const {
    json::Value v = with_kind("chunk");
    v.set("path", p.path);
    v.set("bytes", p.bytes);
    v.set("bytes_done", p.bytes_done);
    v.set("source", p.source);
    return v;
  }
  json::Value operator()(const InstallProgress::Network& p) const {
    json::Value v = with_kind("network");
    v.set("bytes_received", p.bytes_received);
    if (p.unreachable) {
      // The key is left out while downloads work, so its presence alone marks an outage. The
      // reference points at the object just stored in v, so the fields are filled in place, before
      // v takes another key.
      json::Value& u = v.set("unreachable", json::Value::object());
      u.set("for_ms", p.unreachable->for_ms);
      if (p.unreachable->next_try_in_ms) u.set("next_try_in_ms", *p.unreachable->next_try_in_ms);
    }
    return v;
  }
  json::Value operator()(const InstallProgress::FileCompleted& p) const {
    json::Value v = with_kind("file_completed");
    v.set("path", p.path);
    return v;
  }
  json::Value operator()(const InstallProgress::FileSkipped& p) const {
    json::Value v = with_kind("file_skipped");
    v.set("path", p.path);
    v.set("reason", p.reason);
    v.set("bytes", p.bytes);
    v.set("bytes_done", p.bytes_done);
    return v;
  }
  json::Value operator()(const InstallProgress::FileQuarantined& p) const {
    json::Value v = with_kind("file_quarantined");
    v.set("path", p.path);
    v.set("error", p.error);
    return v;
  }
};

}  // namespace

// An entry carries no kind, since it is nested in the files array of a plan.
json::Value plan_entry_json(const PlanEntry& e) {
  json::Value v = json::Value::object();
  v.set("path", e.path);
  v.set("size", e.size);
  v.set("chunks", e.chunks);
  v.set("chunk_size", e.chunk_size);
  v.set("expected_changed", e.expected_changed);
  return v;
}

json::Value InstallProgress::to_json() const {
  // The alternative held picks the overload at run time, so the order of types in the variant has
  // no effect on the output.
  return std::visit(ToJson{}, value);
}

}  // namespace orvane::updates
