/*
 * Parses a repository listing in one pass over its JSON text. ListingReader goes down through top,
 * packages, package and version with one shared cursor. A syntax or type fault ends the read at
 * once, while faults in a version's content gather in reasons_ and refuse the listing at the end
 * of run. A stored version keeps the few fields a resolve needs and its place in the text;
 * manifest, kiv_dependencies and details decode the rest from there when called. The VersionStore
 * block keeps text and versions alive together.
 */
#include "kiv-core/repo/listing.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "kiv-core/json/document.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "platform/json/cursor.hpp"

namespace kiv {

namespace json = orvane::platform::json;

namespace {

using Kind = json::Cursor::Kind;
using Status = std::expected<void, json::JsonError>;

// Looks at the first byte only, so a raw value with white space in front counts as another shape.
bool starts(std::string_view raw, char c) {
  return !raw.empty() && raw.front() == c;
}

// Small readers of one raw member value; none for any other shape.
std::optional<std::string> raw_string(std::string_view raw) {
  if (!starts(raw, '"')) return std::nullopt;
  json::Cursor c(raw);
  auto s = c.read_string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::optional<std::uint64_t> raw_unsigned(std::string_view raw) {
  // Turns away a minus sign and every other shape before the cursor is used, so "-1" gives none.
  if (raw.empty() || raw.front() < '0' || raw.front() > '9') return std::nullopt;
  json::Cursor c(raw);
  auto n = c.read_unsigned();
  if (!n) return std::nullopt;
  return *n;
}

std::optional<json::RawMembers> raw_object(std::string_view raw) {
  if (!starts(raw, '{')) return std::nullopt;
  json::RawMembers m;
  json::Cursor c(raw);
  if (!c.read_members(m, "a map")) return std::nullopt;
  return m;
}

// "yanked" as the yanked rule reads it: true, false, or a reason text.
struct YankValue {
  bool yanked = false;
  std::optional<std::string> reason;
};
std::optional<YankValue> raw_yank(std::string_view raw) {
  if (raw == "true") return YankValue{true, std::nullopt};
  if (raw == "false") return YankValue{false, std::nullopt};
  // A string means yanked whatever it says: "false" in quotes is a reason text, not the value
  // false.
  if (auto s = raw_string(raw)) return YankValue{true, std::move(*s)};
  return std::nullopt;
}

// A member that is absent keeps its default, but one of the wrong type, null included, makes the
// whole publisher none.
std::optional<Publisher> raw_publisher(std::string_view raw) {
  auto m = raw_object(raw);
  if (!m) return std::nullopt;
  Publisher p;
  if (auto v = m->find("id")) {
    auto s = raw_string(*v);
    if (!s) return std::nullopt;
    p.id = std::move(*s);
  }
  if (auto v = m->find("handle")) {
    auto s = raw_string(*v);
    if (!s) return std::nullopt;
    p.handle = std::move(*s);
  }
  if (auto v = m->find("verified")) {
    if (*v == "true") {
      p.verified = true;
    } else if (*v != "false") {
      return std::nullopt;
    }
  }
  return p;
}

// A headers object whose values are all strings and sendable; anything else is dropped whole.
std::map<std::string, std::string> raw_headers(std::string_view raw) {
  std::map<std::string, std::string> out;
  auto m = raw_object(raw);
  if (!m) return out;
  for (std::size_t i = 0; i < m->size(); ++i) {
    auto v = raw_string(m->raw(i));
    if (!v || !is_sendable_header(m->key(i), *v)) return {};
    out[std::string(m->key(i))] = std::move(*v);
  }
  return out;
}

// "name": a string, or an object whose "name" is a string.
std::optional<std::string> name_or_object(std::string_view raw) {
  if (auto s = raw_string(raw)) return s;
  if (auto m = raw_object(raw)) {
    if (auto n = m->find("name")) return raw_string(*n);
  }
  return std::nullopt;
}

// Upper-case digits fail here, so the text has to go through lower_sha256 first. A SHA-256 has 32
// bytes, hence 64 digits.
bool is_hex64_lower(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The yanked rule: "yanked" first, then "vrc-get"."yanked"; a reason from a string wins over
// "yankedReason".
YankValue yank_of(const json::RawMembers& m) {
  YankValue out;
  bool reason_from_string = false;
  std::optional<YankValue> y;
  if (auto raw = m.find("yanked")) y = raw_yank(*raw);
  // A plain false does not settle the matter: "yanked": false beside "vrc-get": {"yanked":
  // "broken"} goes to the second branch and ends as yanked with the reason "broken".
  if (y && y->yanked) {
    out.yanked = true;
    if (y->reason) {
      out.reason = std::move(y->reason);
      reason_from_string = true;
    }
  } else if (auto vg = m.find("vrc-get")) {
    if (auto obj = raw_object(*vg)) {
      if (auto inner = obj->find("yanked")) {
        if (auto z = raw_yank(*inner)) {
          out.yanked = z->yanked;
          if (z->reason) {
            out.reason = std::move(z->reason);
            reason_from_string = true;
          }
        }
      }
    }
  }
  if (!reason_from_string) {
    // Taken even when the version is not yanked, so a reason by itself does not mean yanked. A
    // "yankedReason" that is no string gives none.
    if (auto r = m.find("yankedReason")) out.reason = raw_string(*r);
  }
  return out;
}

std::optional<std::string> string_member(const json::RawMembers& m, std::string_view key) {
  auto raw = m.find(key);
  // A missing member and one that is not a string look the same to the caller.
  return raw ? raw_string(*raw) : std::nullopt;
}

// Lower case gives the check in version and the value in details one form, so a listing may write
// the hash in either case. The length and digits are not checked here.
std::optional<std::string> lower_sha256(const json::RawMembers& m) {
  auto sha = string_member(m, "zipSHA256");
  if (sha) *sha = ascii_lower(std::move(*sha));
  return sha;
}

// What a resolve reads of a version, decoded from its members.
void read_resolve_fields(const json::RawMembers& m, ListedVersion& v) {
  v.yanked = yank_of(m).yanked;
  v.min_kiv_met = supports_min_kiv(string_member(m, "minKiv"));
}

// The versions of one document and the document, in one block: every version's pointer shares
// the block's ownership, so that no version has a count or a copy of the text of its own.
struct VersionStore {
  std::shared_ptr<const std::string> document;
  // A deque, because adding at its end leaves the earlier elements where they are. Pointers to
  // those versions are already handed out, and a growing vector would leave them dangling.
  std::deque<ListedVersion> versions;
};

// The members of a version's object, as places in its document.
json::RawMembers members_of(std::string_view text,
                            const std::shared_ptr<const std::string>* document) {
  json::RawMembers m;
  if (text.empty()) return m;
  if (document != nullptr) m.attach(*document);
  json::Cursor c(text);
  // After a failed read the result is empty rather than the members read up to the fault.
  if (!c.read_members(m, "a map")) return {};
  return m;
}

// Reads one text once: run moves the document and the results out of the reader, so it must not be
// called a second time.
class ListingReader {
 public:
  explicit ListingReader(std::shared_ptr<const std::string> text)
      : doc_(std::move(text)), text_(skip_bom(*doc_)), c_(text_) {
    store_->document = doc_;
    members_.attach(doc_);
  }

  std::expected<Listing, KivError> run();

 private:
  Status top();
  Status packages();
  Status package(const std::string& name, bool usable);
  Status meta();
  std::optional<std::string> optional_string(std::string_view expected, Status& st);
  void version(const std::string& name, const std::string& key, std::string_view text,
               const json::RawMembers& m, ListedVersions& into,
               std::unordered_map<std::string, std::size_t>& seen);

  // The order of these three members matters, as each is initialised from the one before: text_
  // views the string doc_ owns, and c_ reads text_.
  std::shared_ptr<const std::string> doc_;
  std::string_view text_;
  json::Cursor c_;
  std::shared_ptr<VersionStore> store_ = std::make_shared<VersionStore>();
  // The members of the version being read, as places in the document; one for all, so that
  // reading a version takes no room of its own.
  json::RawMembers members_;
  Listing out_;
  bool has_packages_ = false;
  // Gathered over the whole document, so that one error names the faults of all versions and not
  // just the first.
  std::vector<Reason> reasons_;
  std::unordered_map<std::string, std::size_t> package_index_;
};

// None stands for null and for a failure alike, so the caller must look at st. Only a failure is
// written to it, which means st must hold success on entry.
std::optional<std::string> ListingReader::optional_string(std::string_view expected, Status& st) {
  auto k = c_.peek();
  if (!k) {
    st = std::unexpected(std::move(k.error()));
    return std::nullopt;
  }
  if (*k == Kind::null) {
    c_.read_null();
    return std::nullopt;
  }
  if (*k != Kind::string) {
    st = std::unexpected(c_.invalid_type(expected));
    return std::nullopt;
  }
  auto s = c_.read_string();
  if (!s) {
    st = std::unexpected(std::move(s.error()));
    return std::nullopt;
  }
  return std::move(*s);
}

Status ListingReader::meta() {
  auto k = c_.peek();
  if (!k) return std::unexpected(std::move(k.error()));
  if (*k == Kind::null) {
    c_.read_null();
    return {};
  }
  if (*k != Kind::object) return std::unexpected(c_.invalid_type("struct RawMeta"));
  out_.meta_missing = false;
  if (auto ok = c_.begin_object(); !ok) return ok;
  std::string key;
  bool seen_spec = false, seen_generated = false, seen_add = false;
  while (true) {
    // Taken before the key is read, so that a duplicate is reported where the second key stands
    // and not after it.
    const std::size_t at = c_.offset();
    auto more = c_.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto dup = [&](bool& seen) -> Status {
      if (seen) return std::unexpected(c_.error_at(at, fmt::format("duplicate field `{}`", key)));
      seen = true;
      return {};
    };
    Status st;
    if (key == "spec") {
      if (auto d = dup(seen_spec); !d) return d;
      auto kind = c_.peek();
      if (!kind) return std::unexpected(std::move(kind.error()));
      if (*kind == Kind::null) {
        // The field already counts as seen, so a second "spec" is refused even after a null.
        c_.read_null();
        continue;
      }
      if (*kind != Kind::number) return std::unexpected(c_.invalid_type("u64"));
      const std::size_t start = c_.offset();
      auto n = c_.read_unsigned();
      if (!n) return std::unexpected(std::move(n.error()));
      // The number was read but is no u64. The cursor has passed it by now, hence the offset saved
      // before the read.
      if (!*n) return std::unexpected(c_.error_at(start, "invalid value: expected u64"));
      out_.spec = **n;
    } else if (key == "generatedAt") {
      if (auto d = dup(seen_generated); !d) return d;
      out_.generated_at = optional_string("a string", st);
    } else if (key == "addRepoUrl") {
      if (auto d = dup(seen_add); !d) return d;
      out_.add_repo_url = optional_string("a string", st);
    } else if (auto raw = c_.raw_value(); !raw) {
      // The condition above has already moved the cursor past the unknown field's value, so only a
      // fault in that value ends the read.
      return std::unexpected(std::move(raw.error()));
    }
    if (!st) return st;
  }
}

// Takes in one version whose members have been read. A key that is not semver costs a warning and
// only this version; each later check adds to reasons_, which refuses the whole listing. The
// checks do not stop at the first fault, so one version can add several reasons.
void ListingReader::version(const std::string& name, const std::string& key, std::string_view text,
                            const json::RawMembers& m, ListedVersions& into,
                            std::unordered_map<std::string, std::size_t>& seen) {
  auto parsed = parse_version(key);
  if (!parsed) {
    out_.warnings.push_back(fmt::format("{} {}: not a semver version, skipped", name, key));
    return;
  }
  std::string path;
  // The path is put together at the first fault and reused for the next ones, so a version without
  // faults costs no formatting.
  auto at = [&](std::string_view suffix = {}) {
    if (path.empty()) path = fmt::format("packages.{}.versions.{}", name, key);
    return path + std::string(suffix);
  };
  // A version that is absent or not a string reads as empty text and is reported as a mismatch,
  // not as a missing field. The name check below works the same way.
  if (const auto holds = string_member(m, "version").value_or(""); holds != key) {
    reasons_.push_back({ReasonCode::version_key_mismatch, at(),
                        fmt::format("version key `{}` holds a manifest for `{}`", key, holds)});
  }
  if (const auto holds = string_member(m, "name").value_or(""); holds != name) {
    reasons_.push_back({ReasonCode::version_key_mismatch, at(),
                        fmt::format("package key `{}` holds a manifest for `{}`", name, holds)});
  }
  if (!string_member(m, "url")) {
    reasons_.push_back(
        {ReasonCode::missing_field, at(".url"), "the version has no download `url`"});
  }
  if (const auto sha = lower_sha256(m)) {
    // A string of the wrong form is an invalid field: "ABC" becomes "abc", which is 3 characters
    // and not 64. An absent hash, or one that is no string, takes the other branch.
    if (!is_hex64_lower(*sha)) {
      reasons_.push_back(
          {ReasonCode::invalid_field, at(".zipSHA256"), "`zipSHA256` is not a hex SHA-256"});
    }
  } else {
    reasons_.push_back(
        {ReasonCode::missing_zip_sha256, at(".zipSHA256"), "the version has no `zipSHA256`"});
  }
  if (!reasons_.empty()) return;  // once one version fails, the document does: keep nothing

  // Points at the store's own copy of the document pointer, not at doc_, which run moves away and
  // which ends with the reader.
  ListedVersion& v = store_->versions.emplace_back(text, &store_->document);
  v.version = std::move(*parsed);
  read_resolve_fields(m, v);
  // Points at v but shares ownership of the store, so holding a single version keeps the complete
  // document and all its versions in memory.
  std::shared_ptr<const ListedVersion> shared(store_, &v);
  if (auto it = seen.find(key); it != seen.end()) {
    // A key given twice keeps its first place and its last value.
    into.value_at(it->second) = std::move(shared);
  } else {
    // The size before the append is the place the new entry gets: 0 for the first key, 1 for the
    // second.
    seen.emplace(key, into.size());
    into.append_new(key, std::move(shared));
  }
}

Status ListingReader::package(const std::string& name, bool usable) {
  auto k = c_.peek();
  if (!k) return std::unexpected(std::move(k.error()));
  if (*k != Kind::object) return std::unexpected(c_.invalid_type("struct RawPackage"));
  // A package with an unusable name is still walked to its end, because the cursor must pass it
  // and its syntax and type faults still count. Nothing is stored from it, so this map stays
  // empty.
  ListedVersions scratch;
  ListedVersions* into = &scratch;
  if (usable) {
    // A package given twice keeps its first place and its last value.
    if (auto it = package_index_.find(name); it != package_index_.end()) {
      // The versions of the earlier object are dropped below, not merged with the new ones.
      into = &out_.packages.value_at(it->second);
      *into = ListedVersions{};
    } else {
      package_index_.emplace(name, out_.packages.size());
      into = &out_.packages.append_new(name, ListedVersions{});
    }
  }
  if (auto ok = c_.begin_object(); !ok) return ok;
  std::string key, vkey;
  bool seen_versions = false;
  while (true) {
    const std::size_t at = c_.offset();
    auto more = c_.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (key != "versions") {
      if (auto raw = c_.raw_value(); !raw) return std::unexpected(std::move(raw.error()));
      continue;
    }
    if (seen_versions) {
      return std::unexpected(c_.error_at(at, fmt::format("duplicate field `{}`", key)));
    }
    seen_versions = true;
    auto vk = c_.peek();
    if (!vk) return std::unexpected(std::move(vk.error()));
    if (*vk == Kind::null) {
      // A usable package stays in the listing, with no versions.
      c_.read_null();
      continue;
    }
    if (*vk != Kind::object) return std::unexpected(c_.invalid_type("a map"));
    if (auto ok = c_.begin_object(); !ok) return ok;
    // Lives as long as one "versions" object, so the same version key in two packages is no
    // duplicate.
    std::unordered_map<std::string, std::size_t> seen;
    while (true) {
      auto vmore = c_.next_key(vkey);
      if (!vmore) return std::unexpected(std::move(vmore.error()));
      if (!*vmore) break;
      json::RawMembers& members = members_;
      // The members are shared by all versions, so the places of the previous one have to go
      // first.
      members.clear();
      (void)c_.peek();  // to the value's first byte; a fault shows in read_members
      const std::size_t from = c_.offset();
      if (auto ok = c_.read_members(members, "a map"); !ok) return ok;
      if (usable) {
        // The slice runs from the value's first byte to just past its end. It must be a view of
        // the document and not a copy, since ListedVersion works out its place from the address.
        version(name, vkey, text_.substr(from, c_.offset() - from), members, *into, seen);
      }
    }
    into->shrink_to_fit();
  }
}

Status ListingReader::packages() {
  auto k = c_.peek();
  if (!k) return std::unexpected(std::move(k.error()));
  if (*k == Kind::null) {
    c_.read_null();
    return {};
  }
  if (*k != Kind::object) return std::unexpected(c_.invalid_type("a map"));
  // Set for any object, even an empty one: "packages": {} is an empty listing, whereas null
  // returns above and is refused in run like an absent field.
  has_packages_ = true;
  if (auto ok = c_.begin_object(); !ok) return ok;
  std::string name;
  while (true) {
    auto more = c_.next_key(name);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    // Decided once per package and passed down, so an unusable name gives one warning however many
    // versions it has.
    const bool usable = is_safe_package_name(name);
    if (!usable) {
      out_.warnings.push_back(fmt::format("`{}` is not a usable package name, skipped", name));
    }
    if (auto ok = package(name, usable); !ok) return ok;
  }
}

Status ListingReader::top() {
  auto k = c_.peek();
  if (!k) return std::unexpected(std::move(k.error()));
  if (*k != Kind::object) return std::unexpected(c_.invalid_type("struct RawListing"));
  if (auto ok = c_.begin_object(); !ok) return ok;
  // Assumed until meta meets an object, so an absent "kiv" and a null one both end as missing.
  out_.meta_missing = true;
  std::vector<std::string> seen;
  std::string key;
  while (true) {
    const std::size_t at = c_.offset();
    auto more = c_.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Only these fields are refused when repeated; an unknown one may occur any number of times
    // and is passed over.
    const bool known = key == "packages" || key == "id" || key == "url" || key == "name" ||
                       key == "author" || key == "kiv";
    if (known) {
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        return std::unexpected(c_.error_at(at, fmt::format("duplicate field `{}`", key)));
      }
      seen.push_back(key);
    }
    Status st;
    if (key == "packages") {
      st = packages();
    } else if (key == "id") {
      out_.id = optional_string("a string", st);
    } else if (key == "url") {
      out_.url = optional_string("a string", st);
    } else if (key == "kiv") {
      st = meta();
    } else {
      auto raw = c_.raw_value();
      if (!raw) return std::unexpected(std::move(raw.error()));
      // Reading the raw value makes a name or author of an unexpected shape none, where "id" and
      // "url" of a wrong type fail the listing.
      if (key == "name") out_.name = name_or_object(*raw);
      if (key == "author") out_.author = name_or_object(*raw);
    }
    if (!st) return st;
  }
  return c_.finish();
}

std::expected<Listing, KivError> ListingReader::run() {
  // Versions keep their places in the document in four bytes (no reply or cache comes near).
  if (doc_->size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(KivError::Invalid{
        "listing",
        {Reason{ReasonCode::invalid_json, std::nullopt, "the listing is larger than 4 GiB"}}});
  }
  // The first check that fails decides the error, so a fault met here hides the reasons gathered
  // from versions before it.
  if (auto ok = top(); !ok) {
    return std::unexpected(KivError::Invalid{
        "listing", {Reason{ReasonCode::invalid_json, std::nullopt, ok.error().text()}}});
  }
  if (!has_packages_) {
    return std::unexpected(KivError::Invalid{
        "listing",
        {Reason{ReasonCode::missing_packages, "packages", "the listing has no `packages`"}}});
  }
  if (!reasons_.empty()) return std::unexpected(KivError::Invalid{"listing", std::move(reasons_)});
  // Moves the pointer and not the text, so the places kept by the versions stay right.
  out_.document = std::move(doc_);
  return std::move(out_);
}

// Tells whether HTTP allows the character in a header name.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting the bit 0x20 turns upper case into lower: 'A' (0x41) becomes 0x61. Its neighbour '@'
  // (0x40) becomes 0x60 and stays outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  // The length is given because the literal holds a NUL, which would otherwise end the set after
  // two characters. A line break in a value would end the header line early. An empty value
  // passes.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A text with content must be a view into the document, as its place is the distance between the
// two addresses. The place therefore counts a byte order mark that the reader skipped: an object
// at 100 after a mark of 3 bytes is kept as 103. The version stores the address of the shared
// pointer without sharing ownership, so that pointer has to outlive it.
ListedVersion::ListedVersion(std::string_view text,
                             const std::shared_ptr<const std::string>* document)
    : at_(static_cast<std::uint32_t>(text.data() - (*document)->data())),
      length_(static_cast<std::uint32_t>(text.size())),
      document_(document) {}

// The view is good only while the block that owns the document lives, so hold the version's shared
// pointer while using it.
std::string_view ListedVersion::text() const {
  if (document_ == nullptr) return {};
  return std::string_view(**document_).substr(at_, length_);
}

// Decodes the members anew on each call, so a caller that needs the manifest repeatedly does
// better to keep the result. A version without text gives a default one.
PackageManifest ListedVersion::manifest() const {
  if (length_ == 0) return {};
  return manifest_from_value(members_of(text(), document_));
}

OrderedMap<std::string> ListedVersion::kiv_dependencies() const {
  if (length_ == 0) return {};
  return read_kiv_dependencies(members_of(text(), document_));
}

ListedDetails ListedVersion::details() const {
  ListedDetails d;
  if (length_ == 0) return d;
  const json::RawMembers m = members_of(text(), document_);
  // The url and hash are present in versions from parse_listing, which refuses a listing without
  // them. One made by listed_version_from_text was not checked and may give empty texts here.
  d.url = string_member(m, "url").value_or("");
  d.zip_sha256 = lower_sha256(m).value_or("");
  if (auto r = m.find("size")) d.size = raw_unsigned(*r);
  if (auto r = m.find("publishedAt")) d.published_at = raw_string(*r);
  if (auto r = m.find("publisher")) d.publisher = raw_publisher(*r);
  d.yanked_reason = yank_of(m).reason;
  if (auto r = m.find("headers")) d.headers = raw_headers(*r);
  if (auto r = m.find("signature")) d.signature = raw_string(*r);
  return d;
}

// Makes a version from one JSON object outside a listing, in a store of its own. None of the
// checks in version are made. Text that cannot be read still gives a version, not null: one with
// empty text, whose manifest and details come out as defaults.
std::shared_ptr<const ListedVersion> listed_version_from_text(std::string object) {
  auto store = std::make_shared<VersionStore>();
  store->document = std::make_shared<const std::string>(std::move(object));
  json::RawMembers m;
  m.attach(store->document);
  json::Cursor c(*store->document);
  const bool read = c.read_members(m, "a map").has_value();
  ListedVersion& v = store->versions.emplace_back(
      read ? std::string_view(*store->document) : std::string_view(), &store->document);
  if (read) {
    if (auto text = string_member(m, "version")) {
      // A version text that does not parse leaves the field at its default, without an error.
      if (auto parsed = parse_version(*text)) v.version = std::move(*parsed);
    }
    read_resolve_fields(m, v);
  }
  return std::shared_ptr<const ListedVersion>(store, &v);
}

std::expected<Listing, KivError> parse_listing(std::string text) {
  return ListingReader(std::make_shared<const std::string>(std::move(text))).run();
}

// Copies the text, because the listing keeps its document and the caller's characters may go away
// first. The overload above takes the string over instead.
std::expected<Listing, KivError> parse_listing(std::string_view text) {
  return parse_listing(std::string(text));
}

}  // namespace kiv
