/*
 * Turns a list of WorkUnderWay entries into JSON text, one object with the list under "underWay",
 * and reads it back. Writing and reading share the name tables for operations and stages, so each
 * value has one spelling both ways. On the way in each level checks its own record and passes the
 * first error it gets upward, so a caller receives either the whole list or an error, not a part
 * of it.
 */
#include "platform/fs/work_under_way.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/json/parse.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"

namespace orvane::platform::fs {

namespace {

using Operation = WorkUnderWay::Operation;
using Stage = WorkUnderWay::Stage;

// These names are stored in the record: changing one makes records written earlier unreadable. A
// new operation needs a row here and its name in read_operation's list.
constexpr std::array<std::pair<Operation, std::string_view>, 5> kOperations{{
    {Operation::update, "update"},
    {Operation::repair, "repair"},
    {Operation::roll_back, "roll-back"},
    {Operation::move, "move"},
    {Operation::package_change, "package change"},
}};

constexpr std::array<std::pair<Stage, std::string_view>, 2> kStages{{
    {Stage::begun, "begun"},
    {Stage::placed, "placed"},
}};

// A value without a row comes out as the first name, so an operation missing from the table would
// be written as "update".
template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& names, E e) {
  for (const auto& [value, name] : names)
    if (value == e) return name;
  return names[0].second;
}

// The table decides what is accepted, by exact match; `listed` only goes into the error for an
// unknown name, so the two have to be kept in step by hand.
template <class E, std::size_t N>
std::expected<E, json::JsonError> read_named(
    const json::Value& v, const std::array<std::pair<E, std::string_view>, N>& names,
    std::initializer_list<std::string_view> listed) {
  auto text = json::read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  for (const auto& [value, name] : names)
    if (name == *text) return value;
  return std::unexpected(json::unknown_variant(v, *text, listed));
}

std::expected<Operation, json::JsonError> read_operation(const json::Value& v) {
  return read_named(v, kOperations, {"update", "repair", "roll-back", "move", "package change"});
}

std::expected<Stage, json::JsonError> read_stage(const json::Value& v) {
  return read_named(v, kStages, {"begun", "placed"});
}

// Device and inode stand beside the path in one flat object, the shape work_to_json gives each
// made folder. What the fields hold counts only once finish has succeeded.
std::expected<WorkUnderWay::MadeFolder, json::JsonError> read_made_folder(const json::Value& v) {
  WorkUnderWay::MadeFolder folder;
  json::RecordReader reader(v, "struct MadeFolder");
  reader.required("path", folder.path);
  reader.required("device", folder.identity.device);
  reader.required("inode", folder.identity.inode);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return folder;
}

// Unlike a made folder's, this identity is an object of its own, without a path.
std::expected<FolderIdentity, json::JsonError> read_identity(const json::Value& v) {
  FolderIdentity identity;
  json::RecordReader reader(v, "struct FolderIdentity");
  reader.required("device", identity.device);
  reader.required("inode", identity.inode);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return identity;
}

std::expected<std::vector<WorkUnderWay::MadeFolder>, json::JsonError> read_made(
    const json::Value& v) {
  return json::read_list_of<WorkUnderWay::MadeFolder>(v, read_made_folder);
}

}  // namespace

// Leaves out "aside", "made" and "asideIdentity" when there is nothing to say, while "from" and
// "to" are written even when empty. A member that may be left out here must not be required in
// work_from_json.
json::Value work_to_json(const WorkUnderWay& work) {
  json::Value v = json::Value::object();
  v.set("operation", name_of(kOperations, work.operation));
  v.set("subject", work.subject);
  v.set("from", work.from);
  v.set("to", work.to);
  if (!work.aside.empty()) v.set("aside", work.aside.string());
  v.set("stage", name_of(kStages, work.stage));
  if (!work.made.empty()) {
    json::Value made = json::Value::array();
    for (const auto& m : work.made) {
      json::Value folder = json::Value::object();
      folder.set("path", m.path.string());
      folder.set("device", m.identity.device);
      folder.set("inode", m.identity.inode);
      made.push(std::move(folder));
    }
    v.set("made", std::move(made));
  }
  if (work.aside_identity) {
    json::Value identity = json::Value::object();
    identity.set("device", work.aside_identity->device);
    identity.set("inode", work.aside_identity->inode);
    v.set("asideIdentity", std::move(identity));
  }
  return v;
}

std::expected<WorkUnderWay, json::JsonError> work_from_json(const json::Value& v) {
  WorkUnderWay work;
  json::RecordReader reader(v, "struct WorkUnderWay");
  reader.required("operation", work.operation, read_operation);
  reader.required("subject", work.subject);
  reader.field("from", work.from);
  reader.field("to", work.to);
  reader.field("aside", work.aside);
  reader.required("stage", work.stage, read_stage);
  reader.field("made", work.made, read_made);
  // aside_identity is optional, so it is set only after both of its numbers were read; without the
  // member it stays unset.
  reader.custom("asideIdentity",
                [&work](const json::Value& member) -> std::expected<void, json::JsonError> {
                  auto identity = read_identity(member);
                  if (!identity) return std::unexpected(std::move(identity.error()));
                  work.aside_identity = *identity;
                  return {};
                });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return work;
}

std::string work_record_text(const std::vector<WorkUnderWay>& entries) {
  json::Value list = json::Value::array();
  for (const auto& e : entries) list.push(work_to_json(e));
  json::Value root = json::Value::object();
  root.set("underWay", std::move(list));
  return json::to_pretty(root);
}

// The limit of 19 values for an entry adds up as 1 for its object, 12 for six keys with their
// values, and 6 for "asideIdentity": its key, its object and two keys with their numbers. It is
// passed to the parser, ahead of any building of entries.
std::expected<std::vector<WorkUnderWay>, json::JsonError> read_work_record_text(
    std::string_view text) {
  // An entry of six members and the identity of what waits aside is 19 values (folders it made
  // take more); the root, its key and the list 3 more.
  auto root = json::parse(text, {.max_values = kMaxWorkEntries * 19 + 3});
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<WorkUnderWay> entries;
  json::RecordReader reader(*root, "struct WorkRecord");
  reader.required(
      "underWay", entries,
      +[](const json::Value& v) { return json::read_list_of<WorkUnderWay>(v, work_from_json); });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  // The limit on values does not bound the entries by itself: one with only its three required
  // members takes 1 + 6 = 7 values, so two of them fit in the room of one full entry.
  if (entries.size() > kMaxWorkEntries) {
    return std::unexpected(json::JsonError{
        fmt::format("the record holds more than the {} entries allowed", kMaxWorkEntries)});
  }
  return entries;
}

}  // namespace orvane::platform::fs
