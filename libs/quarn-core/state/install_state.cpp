#include "quarn-core/state/install_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/json/cursor.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/manifest/json_fields.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace quarn {

namespace {

namespace json = orvane::platform::json;
using json::JsonError;
using json::RecordReader;
using json::Value;

// The most members one record of the file may hold: the state names eight, a depot three; others
// are ignored, but their keys are kept to find a repeat, so their number is bounded too.
constexpr std::size_t kMaxRecordMembers = 4096;
// The most values one member read whole may hold (the launch profiles of `config` are the
// largest: a few profiles with their arguments and environments).
constexpr std::size_t kMaxMemberValues = 65536;
// The most bytes one member read whole, or one path, may take: the launch profiles come from a
// version manifest, which is no larger.
constexpr std::size_t kMaxMemberBytes = kMaxVersionManifestBytes;

std::filesystem::path state_path(const Installation& inst) {
  return inst.install_dir() / engine_files::kStateFile;
}

std::expected<InstalledDepot, JsonError> read_depot(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  InstalledDepot d;
  RecordReader r(v, "struct InstalledDepot");
  r.required("depot_id", d.depot_id);
  r.required("install_size_bytes", d.install_size_bytes);
  r.field("files", d.files, json_fields::read_free_multihash_map);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return d;
}

using Operation = RunUnderWay::Operation;

bool is_run_of_game_files(const RunUnderWay& run) {
  return run.operation == Operation::update || run.operation == Operation::repair ||
         run.operation == Operation::roll_back;
}

// "underWay": the records of work under way, of which the engine writes one; the first that is a
// run on the game's files is the folder's.
std::expected<std::optional<RunUnderWay>, JsonError> read_under_way(const Value& v) {
  auto entries = json::read_list_of<RunUnderWay>(v, orvane::platform::fs::work_from_json);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (auto& e : *entries) {
    if (is_run_of_game_files(e)) return std::optional<RunUnderWay>(std::move(e));
  }
  return std::optional<RunUnderWay>();
}

// "unfinished", as launchers wrote the record before "underWay" held it: {from_version,
// to_version}, which tells a repair by its versions and a roll-back not at all. Its subject is
// the state's game.
std::expected<std::optional<RunUnderWay>, JsonError> read_unfinished(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  std::string from, to;
  RecordReader r(v, "struct UnfinishedRun");
  r.required("from_version", from);
  r.required("to_version", to);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return std::optional<RunUnderWay>(run_under_way({}, std::move(from), std::move(to), false));
}

std::expected<InstallState, JsonError> read_state(const Value& v) {
  if (auto unique = json_fields::refuse_repeated_members(v); !unique)
    return std::unexpected(std::move(unique.error()));
  InstallState s;
  RecordReader r(v, "struct InstallState");
  r.required("state_version", s.state_version);
  r.required("version", s.version);
  r.required("game_id", s.game_id);
  r.required("branch", s.branch);
  r.required("platform", s.platform, json_fields::read_platform);
  r.required(
      "installed_depots", s.installed_depots,
      +[](const Value& x) { return json::read_list_of<InstalledDepot>(x, read_depot); });
  r.required("last_updated", s.last_updated);
  r.field("config", s.config, json_fields::read_game_config);
  r.field("underWay", s.unfinished, read_under_way);
  std::optional<RunUnderWay> old_form;
  r.field("unfinished", old_form, read_unfinished);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  if (!s.unfinished && old_form) {
    old_form->subject = s.game_id;
    s.unfinished = std::move(old_form);
  }
  return s;
}

// The reading of a state file walks its text as it comes from the disk, through a window, without
// building a tree of it or holding it: the files of each depot, which make nearly all of a state
// file, are handed on one by one (into their map only for a reader that wants them all), members
// the record does not name are stepped over, and each other member, small, is parsed alone and
// read by the record readers above. So a reader that does not keep the files holds a window's
// worth whatever the file's size.

using Done = std::expected<void, JsonError>;

// The value under the cursor, parsed alone.
std::expected<Value, JsonError> member_value(json::Cursor& c) {
  auto raw = c.raw_value();
  if (!raw) return std::unexpected(std::move(raw.error()));
  return json_fields::parse_document(*raw, kMaxMemberValues);
}

// One object of the file: each key, once checked against the keys already seen (a repeat fails
// the read), is handed to `member`, which reads or steps over its value.
template <class Member>
Done walk_record(json::Cursor& c, std::string_view expected, Member member) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::object) return std::unexpected(c.invalid_type(expected));
  if (auto open = c.begin_object(); !open) return open;
  std::unordered_set<std::string> seen;
  std::string key;
  while (true) {
    auto more = c.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (!seen.insert(key).second)
      return std::unexpected(c.error_here(fmt::format("duplicate field `{}`", key)));
    if (seen.size() > kMaxRecordMembers)
      return std::unexpected(c.error_here(fmt::format("more than {} fields", kMaxRecordMembers)));
    if (auto read = member(key); !read) return read;
  }
}

// A member kept in `fields` when the record names it, else stepped over.
Done keep_or_skip(json::Cursor& c, std::string_view key,
                  std::initializer_list<std::string_view> named, Value& fields) {
  if (std::find(named.begin(), named.end(), key) == named.end()) {
    auto skipped = c.raw_value();
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return {};
  }
  auto v = member_value(c);
  if (!v) return std::unexpected(std::move(v.error()));
  fields.set(std::string(key), std::move(*v));
  return {};
}

// A depot's `files`: path -> multihash text, each entry handed to `on_file` as it is read.
template <class OnFile>
Done read_files(json::Cursor& c, OnFile on_file) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::object) return std::unexpected(c.invalid_type("a map"));
  if (auto open = c.begin_object(); !open) return open;
  std::string path, text;
  while (true) {
    auto more = c.next_key(path);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto value = c.peek();
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value != json::Cursor::Kind::string)
      return std::unexpected(c.invalid_type("a multihash string"));
    const std::size_t at = c.offset();
    if (auto read = c.read_string(text); !read) return read;
    auto h = Multihash::from_text(text);
    if (!h) return std::unexpected(c.error_at(at, h.error().message()));
    on_file(path, *h);
  }
}

std::expected<InstalledDepot, JsonError> read_depot_text(json::Cursor& c, std::size_t index,
                                                         const InstalledFileVisitor* visit) {
  Value fields = Value::object();
  // Files met before the depot's id are held until the id comes; a writer never puts them there.
  std::map<std::string, Multihash> early;
  auto walked = walk_record(c, "struct InstalledDepot", [&](const std::string& key) -> Done {
    if (key != "files") return keep_or_skip(c, key, {"depot_id", "install_size_bytes"}, fields);
    const Value* id = fields.find("depot_id");
    return read_files(c, [&](std::string_view path, const Multihash& h) {
      if (visit == nullptr) return;
      if (id != nullptr && id->is_string()) {
        (*visit)(index, id->as_string(), path, h);
      } else {
        early.insert_or_assign(std::string(path), h);
      }
    });
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto d = read_depot(fields);
  if (!d) return std::unexpected(std::move(d.error()));
  for (const auto& [path, h] : early) (*visit)(index, d->depot_id, path, h);
  return d;
}

std::expected<std::vector<InstalledDepot>, JsonError> read_depots_text(
    json::Cursor& c, const InstalledFileVisitor* visit) {
  auto kind = c.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::Cursor::Kind::array) return std::unexpected(c.invalid_type("a sequence"));
  if (auto open = c.begin_array(); !open) return std::unexpected(std::move(open.error()));
  std::vector<InstalledDepot> out;
  while (true) {
    auto more = c.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto d = read_depot_text(c, out.size(), visit);
    if (!d) return std::unexpected(std::move(d.error()));
    out.push_back(std::move(*d));
  }
}

// The state with every depot's `files` left empty; each file goes to `visit` instead, if given.
std::expected<InstallState, JsonError> read_state_text(json::Cursor& c,
                                                       const InstalledFileVisitor* visit) {
  Value fields = Value::object();
  std::optional<std::vector<InstalledDepot>> depots;
  auto walked = walk_record(c, "struct InstallState", [&](const std::string& key) -> Done {
    if (key != "installed_depots") {
      return keep_or_skip(c, key,
                          {"state_version", "version", "game_id", "branch", "platform",
                           "last_updated", "config", "underWay", "unfinished"},
                          fields);
    }
    auto read = read_depots_text(c, visit);
    if (!read) return std::unexpected(std::move(read.error()));
    depots = std::move(*read);
    // Read above; the record reader is shown an empty list in its place.
    fields.set(key, Value::array());
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
  auto s = read_state(fields);
  if (!s) return std::unexpected(std::move(s.error()));
  if (depots) s->installed_depots = std::move(*depots);
  return s;
}

// The file walked through a window of its own, never held whole.
std::optional<InstallState> read_state_file(orvane::platform::fs::BoundedFile& file,
                                            const InstalledFileVisitor* visit) {
  json::Cursor c(
      [&file](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
        auto n = file.read(into, room);
        if (!n) return std::unexpected(std::string("the state file could not be read"));
        return *n;
      },
      kMaxMemberBytes);
  auto s = read_state_text(c, visit);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::optional<orvane::platform::fs::BoundedFile> open_state(const Installation& installation) {
  auto file = orvane::platform::fs::open_bounded(state_path(installation), kMaxInstallStateBytes);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// The text the serialiser cannot write: every string must be valid UTF-8.
std::optional<std::string> invalid_text(const InstallState& s) {
  using orvane::platform::text::is_valid_utf8;
  auto bad = [](const std::string& t) { return !is_valid_utf8(t); };
  if (bad(s.version)) return "version";
  if (bad(s.game_id)) return "game_id";
  if (bad(s.branch)) return "branch";
  if (const auto& run = s.unfinished) {
    if (bad(run->subject) || bad(run->from) || bad(run->to) || bad(run->aside.native()))
      return "underWay";
    for (const auto& m : run->made) {
      if (bad(m.path.native())) return "underWay";
    }
  }
  for (const auto& d : s.installed_depots) {
    if (bad(d.depot_id)) return "depot_id";
    for (const auto& [path, h] : d.files) {
      if (bad(path)) return "files";
    }
  }
  for (const auto& p : s.config.launch) {
    if (bad(p.id) || bad(p.name) || (p.executable && bad(*p.executable)) ||
        (p.working_dir && bad(*p.working_dir))) {
      return "launch profile";
    }
    for (const auto& a : p.args) {
      if (bad(a)) return "launch profile";
    }
    for (const auto& [k, val] : p.env) {
      if (bad(k) || bad(val)) return "launch profile";
    }
  }
  return std::nullopt;
}

}  // namespace

RunUnderWay run_under_way(std::string game_id, std::string from, std::string to, bool older) {
  RunUnderWay run;
  run.operation = from == to ? Operation::repair : older ? Operation::roll_back : Operation::update;
  run.subject = std::move(game_id);
  run.from = std::move(from);
  run.to = std::move(to);
  run.stage = RunUnderWay::Stage::begun;
  return run;
}

bool is_repair(const RunUnderWay& run) {
  return run.operation == RunUnderWay::Operation::repair;
}

InstalledDepot installed_depot_of(std::string depot_id, const DepotManifest& manifest,
                                  Platform platform) {
  InstalledDepot d{std::move(depot_id), 0, {}};
  for (const auto& f : manifest.files) {
    if (!applies_to(f, platform)) continue;
    d.install_size_bytes += f.size;
    d.files.insert_or_assign(f.path, f.root_hash);
  }
  return d;
}

bool has_install_state(const Installation& installation) {
  struct stat st {};
  return ::stat(state_path(installation).c_str(), &st) == 0;
}

std::optional<InstallState> read_install_state(const Installation& installation) {
  auto file = open_state(installation);
  if (!file) return std::nullopt;
  std::vector<std::map<std::string, Multihash>> files;
  const InstalledFileVisitor keep = [&](std::size_t depot, std::string_view, std::string_view path,
                                        const Multihash& h) {
    if (files.size() <= depot) files.resize(depot + 1);
    files[depot].insert_or_assign(std::string(path), h);
  };
  auto s = read_state_file(*file, &keep);
  if (!s) return std::nullopt;
  for (std::size_t i = 0; i < files.size() && i < s->installed_depots.size(); ++i)
    s->installed_depots[i].files = std::move(files[i]);
  return s;
}

std::optional<InstallState> read_install_summary(const Installation& installation) {
  auto file = open_state(installation);
  if (!file) return std::nullopt;
  return read_state_file(*file, nullptr);
}

std::optional<InstallState> read_install_state(const Installation& installation,
                                               const InstalledFileVisitor& visit) {
  auto file = open_state(installation);
  if (!file) return std::nullopt;
  return read_state_file(*file, &visit);
}

namespace {

std::string too_long_text(std::uint64_t size, std::uint64_t max_bytes) {
  return fmt::format(
      "the install state would take {} bytes, more than the {} a state file may hold (the files "
      "of the largest depot manifest the launcher takes)",
      size, max_bytes);
}

// The text of a state, made piece by piece and handed on in slices, never held whole; past
// `max_bytes` it is only counted, for the error.
class StateText {
 public:
  using Sink = std::function<bool(std::string_view)>;
  StateText(Sink sink, std::uint64_t max_bytes) : sink_(std::move(sink)), max_(max_bytes) {}

  void put(std::string_view t) {
    total_ += t.size();
    if (total_ > max_ || failed_) return;
    buf_ += t;
    if (buf_.size() >= kSlice) flush();
  }
  void quoted(std::string_view t) {
    scratch_.clear();
    json::append_quoted(scratch_, t);
    put(scratch_);
  }
  // False when the sink failed or the text outgrew its cap.
  bool flush() {
    if (!failed_ && !too_long() && !buf_.empty()) failed_ = !sink_(buf_);
    buf_.clear();
    return !failed_ && !too_long();
  }
  bool too_long() const { return total_ > max_; }
  std::uint64_t total() const { return total_; }

 private:
  static constexpr std::size_t kSlice = std::size_t{1} << 20;
  Sink sink_;
  std::uint64_t max_;
  std::uint64_t total_ = 0;
  bool failed_ = false;
  std::string buf_, scratch_;
};

// The members of the state around its depots, as the pretty writer lays them out: the text
// before the depots' value and the text after it.
std::pair<std::string, std::string> outer_text(const InstallState& s) {
  Value root = Value::object();
  root.set("state_version", s.state_version);
  root.set("version", s.version);
  root.set("game_id", s.game_id);
  root.set("branch", s.branch);
  root.set("platform", platform_name(s.platform));
  root.set("installed_depots", Value::array());
  root.set("last_updated", s.last_updated);
  if (!s.config.launch.empty()) root.set("config", json_fields::game_config_to_json(s.config));
  if (s.unfinished) {
    Value& under_way = root.set("underWay", Value::array());
    under_way.push(orvane::platform::fs::work_to_json(*s.unfinished));
  }
  std::string text = json::to_pretty(root);
  // A line break stands in the text only between members (one inside a string is escaped), and
  // the members before this one hold no line: the first match is the member itself.
  constexpr std::string_view kDepots = "\n  \"installed_depots\": []";
  const std::size_t at = text.find(kDepots) + kDepots.size() - 2;
  return {text.substr(0, at), text.substr(at + 2)};
}

// The depots' value, each depot's files given in order as file() is called; laid out as the
// pretty writer lays out the same values.
class DepotsText {
 public:
  DepotsText(StateText& out, const std::vector<InstalledDepot>& depots,
             std::vector<std::size_t> counts)
      : out_(out), depots_(depots), counts_(std::move(counts)), given_(counts_.size(), 0) {}

  // False when the file comes out of order or its depot has no files to come.
  bool file(std::size_t depot, std::string_view path, const Multihash& h) {
    if (depot >= depots_.size() || (open_ != kNone && depot < open_)) return false;
    enter(depot);
    if (given_[depot]++ >= counts_[depot]) return false;
    out_.put(given_[depot] == 1 ? "\n        " : ",\n        ");
    out_.quoted(path);
    out_.put(": \"");
    out_.put(h.text());
    out_.put("\"");
    return true;
  }
  // False when a depot had fewer files than it was to have.
  bool finish() {
    if (depots_.empty()) {
      out_.put("[]");
      return true;
    }
    enter(depots_.size() - 1);
    close(open_);
    out_.put("\n  ]");
    return given_ == counts_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  void enter(std::size_t depot) {
    while (open_ != depot) {
      if (open_ != kNone) close(open_);
      open_ = open_ == kNone ? 0 : open_ + 1;
      const InstalledDepot& d = depots_[open_];
      out_.put(open_ == 0 ? "[\n    {\n      \"depot_id\": " : ",\n    {\n      \"depot_id\": ");
      out_.quoted(d.depot_id);
      out_.put(fmt::format(",\n      \"install_size_bytes\": {}", d.install_size_bytes));
      if (counts_[open_] > 0) out_.put(",\n      \"files\": {");
    }
  }
  void close(std::size_t depot) {
    if (counts_[depot] > 0) out_.put("\n      }");
    out_.put("\n    }");
  }

  StateText& out_;
  const std::vector<InstalledDepot>& depots_;
  std::vector<std::size_t> counts_, given_;
  std::size_t open_ = kNone;
};

// The whole text of `s` through `out`, the files of its depots from their maps.
void state_text(const InstallState& s, StateText& out) {
  auto [head, tail] = outer_text(s);
  out.put(head);
  std::vector<std::size_t> counts;
  for (const auto& d : s.installed_depots) counts.push_back(d.files.size());
  DepotsText depots(out, s.installed_depots, std::move(counts));
  for (std::size_t i = 0; i < s.installed_depots.size(); ++i) {
    for (const auto& [path, h] : s.installed_depots[i].files) depots.file(i, path, h);
  }
  depots.finish();
  out.put(tail);
}

// Named by the state file; with the system's error number, so that callers can tell a full disk.
std::expected<void, ContentError> write_error(const std::filesystem::path& state,
                                              const orvane::platform::fs::AtomicWriteError& e) {
  const std::string text = fmt::format("{}: {}", state.string(), e.cause);
  if (e.code != 0)
    return std::unexpected(
        ContentError::io(std::error_code(e.code, std::generic_category()), text));
  return std::unexpected(ContentError::io(text));
}

std::expected<void, ContentError> usable_dir(const Installation& installation) {
  if (!install_dir_usable(installation.install_dir())) {
    return std::unexpected(ContentError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  // The directory is not created here: a state file never brings back a removed install.
  std::error_code ec;
  if (!std::filesystem::is_directory(installation.install_dir(), ec)) {
    return std::unexpected(
        ContentError::io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return {};
}

// Replaces the file with the text `make` writes into `out`; `make` answers false when the text
// could not be made (its error in `failure`).
std::expected<void, ContentError> write_state_text(
    const Installation& installation, std::uint64_t max_bytes,
    const std::function<bool(StateText& out, std::optional<ContentError>& failure)>& make) {
  std::optional<ContentError> failure;
  std::uint64_t total = 0;
  bool too_long = false;
  auto written = orvane::platform::fs::write_file_atomic(state_path(installation), [&](int fd) {
    StateText out(
        [fd](std::string_view bytes) { return orvane::platform::fs::write_all(fd, bytes); },
        max_bytes);
    const bool made = make(out, failure);
    const bool flushed = out.flush();
    total = out.total();
    too_long = out.too_long();
    if (made && flushed) return true;
    if (!made || too_long) errno = EINVAL;
    return false;
  });
  if (too_long) {
    return std::unexpected(ContentError::io(std::make_error_code(std::errc::file_too_large),
                                            too_long_text(total, max_bytes)));
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (!written) return write_error(state_path(installation), written.error());
  return {};
}

}  // namespace

std::expected<std::string, ContentError> install_state_text(const InstallState& s,
                                                            std::uint64_t max_bytes) {
  if (auto bad = invalid_text(s)) {
    return std::unexpected(ContentError::manifest_parse("invalid UTF-8 in " + *bad));
  }
  std::string text;
  StateText out(
      [&text](std::string_view bytes) {
        text += bytes;
        return true;
      },
      max_bytes);
  state_text(s, out);
  out.flush();
  // A state the reader would refuse is no record of the folder: the run that writes it fails.
  if (out.too_long()) {
    return std::unexpected(ContentError::io(std::make_error_code(std::errc::file_too_large),
                                            too_long_text(out.total(), max_bytes)));
  }
  return text;
}

std::expected<void, ContentError> write_install_state(const Installation& installation,
                                                      const InstallState& state,
                                                      std::uint64_t max_bytes) {
  if (auto usable = usable_dir(installation); !usable) return usable;
  if (auto bad = invalid_text(state)) {
    return std::unexpected(ContentError::manifest_parse("invalid UTF-8 in " + *bad));
  }
  return write_state_text(installation, max_bytes, [&](StateText& out, auto&) {
    state_text(state, out);
    return true;
  });
}

std::expected<void, ContentError> rewrite_install_state(const Installation& installation,
                                                        const InstallState& state,
                                                        std::uint64_t max_bytes) {
  if (auto usable = usable_dir(installation); !usable) return usable;
  if (auto bad = invalid_text(state)) {
    return std::unexpected(ContentError::manifest_parse("invalid UTF-8 in " + *bad));
  }
  // The old file stays open for both passes: a replacement meanwhile is not mixed in.
  auto file = open_state(installation);
  if (!file) return std::unexpected(ContentError::io("the install state could not be read"));
  // What each depot holds, and whether the files come in the order they are written in.
  std::vector<std::size_t> counts;
  bool in_order = true;
  std::size_t last_depot = 0;
  std::string last_path;
  const InstalledFileVisitor survey = [&](std::size_t depot, std::string_view,
                                          std::string_view path, const Multihash&) {
    if (counts.size() <= depot) counts.resize(depot + 1, 0);
    const bool first = counts[depot]++ == 0;
    if (depot < last_depot || (!first && (depot != last_depot || path <= last_path)))
      in_order = false;
    last_depot = depot;
    last_path = path;
  };
  const auto on_disk = read_state_file(*file, &survey);
  const auto same_depots = [&] {
    if (!on_disk || on_disk->installed_depots.size() != state.installed_depots.size()) return false;
    for (std::size_t i = 0; i < state.installed_depots.size(); ++i) {
      if (on_disk->installed_depots[i].depot_id != state.installed_depots[i].depot_id) return false;
    }
    return true;
  };
  if (!same_depots()) {
    return std::unexpected(
        ContentError::io("the install state changed on disk while it was being rewritten"));
  }
  counts.resize(state.installed_depots.size(), 0);
  if (auto back = file->rewind(); !back)
    return std::unexpected(ContentError::io("the install state could not be read"));
  if (!in_order) {
    // A file written by hand: its list is sorted in memory, as the writer lays it out.
    std::vector<std::map<std::string, Multihash>> files(counts.size());
    const InstalledFileVisitor keep = [&](std::size_t depot, std::string_view,
                                          std::string_view path, const Multihash& h) {
      if (depot < files.size()) files[depot].insert_or_assign(std::string(path), h);
    };
    if (!read_state_file(*file, &keep))
      return std::unexpected(ContentError::io("the install state could not be read"));
    InstallState whole = state;
    for (std::size_t i = 0; i < files.size(); ++i)
      whole.installed_depots[i].files = std::move(files[i]);
    return write_install_state(installation, whole, max_bytes);
  }
  return write_state_text(installation, max_bytes, [&](StateText& out, auto& failure) {
    auto [head, tail] = outer_text(state);
    out.put(head);
    DepotsText depots(out, state.installed_depots, counts);
    bool ok = true;
    const InstalledFileVisitor copy = [&](std::size_t depot, std::string_view,
                                          std::string_view path, const Multihash& h) {
      ok = depots.file(depot, path, h) && ok;
    };
    if (!read_state_file(*file, &copy) || !ok || !depots.finish()) {
      failure = ContentError::io("the install state changed on disk while it was being rewritten");
      return false;
    }
    out.put(tail);
    return true;
  });
}

}  // namespace quarn
