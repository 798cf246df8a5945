#include "kiv-core/archive/inspection.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "kiv-core/archive/entry_path.hpp"
#include "kiv-core/archive/text_table.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/text/text_store.hpp"
#include "platform/zip/zip_reader.hpp"

namespace kiv {

namespace zip = orvane::platform::zip;
namespace pfs = orvane::platform::fs;

namespace {

constexpr std::uint64_t kMaxEntry = std::uint64_t{1} << 31;
constexpr std::uint64_t kMaxTotal = std::uint64_t{20} << 30;
constexpr std::string_view kNoRootManifest =
    "package.json must be at the archive root (the VPM layout, not a UPM tarball's package/ "
    "folder)";

// Whether `text` ends with one of the lower-case `suffixes`, ignoring ASCII case.
bool ends_with_any_ascii_case(std::string_view text,
                              std::initializer_list<std::string_view> suffixes) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const auto s : suffixes) {
    if (text.size() >= s.size() &&
        std::equal(s.begin(), s.end(), text.end() - static_cast<std::ptrdiff_t>(s.size()),
                   [&](char a, char b) { return a == lower(b); })) {
      return true;
    }
  }
  return false;
}

// What a collision key names so far: the first file entry under it and the first entry that
// made it a folder, as entry numbers plus one (0: none). Small values keep the table small.
struct KeyOwners {
  std::uint32_t file = 0;
  std::uint32_t folder = 0;
};

// A path's sort key: sixteen of its bytes as two big-endian numbers.
struct PathKey {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t index;  // the path's place in the list being sorted
};

// Eight bytes of `text` from `from` on as a big-endian number, zero past its end. Such numbers
// order texts that agree before `from` as their bytes do, up to a tie.
std::uint64_t key_word(std::string_view text, std::size_t from) {
  if (from < text.size() && text.size() - from >= 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + from, 8);
    return std::endian::native == std::endian::little ? std::byteswap(w) : w;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto at = from + i;
    w = (w << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
  }
  return w;
}

// Sorts paths in byte order, by radix on their bytes, the most significant first. The bytes every
// path shares are skipped; the next sixteen are each path's key, and a group of paths that agree
// on all of them is keyed again sixteen bytes further on. Small groups are sorted by insertion;
// a tie on the key (a shorter path against one going on with NULs) falls back to the whole paths.
void sort_paths(std::vector<std::string_view>& paths) {
  const auto n = paths.size();
  if (n < 2) return;
  std::size_t common = paths[0].size();
  for (const auto p : paths) {
    common = static_cast<std::size_t>(
        std::ranges::mismatch(p.substr(0, common), paths[0].substr(0, common)).in1 - p.begin());
  }
  auto keys = std::make_unique_for_overwrite<PathKey[]>(n);
  auto spare = std::make_unique_for_overwrite<PathKey[]>(n);
  const auto key_at = [&](PathKey& k, std::size_t from) {
    k.high = key_word(paths[k.index], from);
    k.low = key_word(paths[k.index], from + 8);
  };
  for (std::size_t i = 0; i < n; ++i) {
    keys[i].index = static_cast<std::uint32_t>(i);
    key_at(keys[i], common);
  }
  const auto less = [&](const PathKey& a, const PathKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return paths[a.index] < paths[b.index];
  };
  const auto digit = [](const PathKey& k, int byte) {
    return static_cast<unsigned>(byte < 8 ? k.high >> (56 - 8 * byte) : k.low >> (120 - 8 * byte)) &
           0xFFu;
  };
  // Groups still to sort: where they lie, where their keys start in the paths, and the key byte
  // they are split on next. A stack rather than recursion: an archive's names choose the depth.
  struct Group {
    std::size_t begin;
    std::size_t size;
    std::size_t from;
    int byte;  // every key byte before it is the same in the whole group
  };
  std::vector<Group> groups{{0, n, common, 0}};
  while (!groups.empty()) {
    auto g = groups.back();
    groups.pop_back();
    PathKey* part = keys.get() + g.begin;
    if (g.size <= 32) {
      for (std::size_t i = 1; i < g.size; ++i) {
        const auto k = part[i];
        auto j = i;
        for (; j > 0 && less(k, part[j - 1]); --j) part[j] = part[j - 1];
        part[j] = k;
      }
      continue;
    }
    if (g.byte == 16) {
      // All agree up to g.from + 16: key the next sixteen bytes, unless every path ends first.
      g.from += 16;
      if (std::none_of(part, part + g.size,
                       [&](const PathKey& k) { return paths[k.index].size() > g.from; })) {
        std::sort(part, part + g.size, less);
        continue;
      }
      for (std::size_t i = 0; i < g.size; ++i) key_at(part[i], g.from);
      g.byte = 0;
    }
    // The first key byte on which the group's paths do not all agree.
    std::uint64_t high_diff = 0;
    std::uint64_t low_diff = 0;
    for (std::size_t i = 1; i < g.size; ++i) {
      high_diff |= part[i].high ^ part[0].high;
      low_diff |= part[i].low ^ part[0].low;
    }
    const int byte = std::max(g.byte, high_diff != 0  ? std::countl_zero(high_diff) / 8
                                      : low_diff != 0 ? 8 + std::countl_zero(low_diff) / 8
                                                      : 16);
    if (byte == 16) {
      groups.push_back(Group{g.begin, g.size, g.from, 16});
      continue;
    }
    std::array<std::size_t, 256> count{};
    for (std::size_t i = 0; i < g.size; ++i) ++count[digit(part[i], byte)];
    // Each bucket's place, then the keys spread into their buckets through the spare array.
    std::array<std::size_t, 256> next{};
    for (std::size_t d = 0, at = 0; d < 256; at += count[d], ++d) {
      next[d] = at;
      if (count[d] > 1) groups.push_back(Group{g.begin + at, count[d], g.from, byte + 1});
    }
    PathKey* out = spare.get() + g.begin;
    for (std::size_t i = 0; i < g.size; ++i) out[next[digit(part[i], byte)]++] = part[i];
    std::copy(out, out + g.size, part);
  }
  // Each path to the place its key ended in, one cycle of the permutation at a time.
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i].index == i) continue;
    const auto first = paths[i];
    auto at = i;
    for (auto from = keys[at].index; from != i; from = keys[at].index) {
      paths[at] = paths[from];
      keys[at].index = static_cast<std::uint32_t>(at);
      at = from;
    }
    paths[at] = first;
    keys[at].index = static_cast<std::uint32_t>(at);
  }
}

// What one path (an entry or a folder above one) is to the .meta check.
struct MetaMarks {
  bool needs = false;     // Unity wants a .meta beside it
  bool has_meta = false;  // "<path>.meta" is an entry
};

// The paths whose .meta is missing, among the entries given as their '/'-joined paths, in path
// order. One table over every path and folder: entries mark what needs a .meta, .meta entries
// mark what has one, and one pass over the table finds the missing, so only those are sorted.
std::vector<std::string_view> missing_meta_paths(std::span<const std::string_view> paths,
                                                 bool template_layout) {
  constexpr std::string_view kSuffix = ".meta";
  TextTable<MetaMarks> marks(paths.size() + paths.size() / 8);
  // Entries come grouped by folder: the folders the previous path walked through (up to
  // `walked`) and this one shares are marked already.
  std::string_view previous;
  std::size_t walked = 0;
  for (const std::string_view path : paths) {
    if (path.empty()) continue;
    if (path.ends_with(kSuffix)) {
      marks.find_or_add(path.substr(0, path.size() - kSuffix.size())).first->has_meta = true;
    }
    std::size_t begin = 0;
    if (template_layout) {
      if (!path.starts_with("Assets/")) continue;
      begin = 7;
    }
    const auto shared = static_cast<std::size_t>(
        std::ranges::mismatch(path.substr(0, walked), previous.substr(0, walked)).in1 -
        path.begin());
    const auto last_shared_slash = path.substr(0, shared).rfind('/');
    if (last_shared_slash != std::string_view::npos && last_shared_slash + 1 > begin) {
      begin = last_shared_slash + 1;
    }
    previous = path;
    walked = begin;
    while (begin <= path.size()) {
      auto end = path.find('/', begin);
      const bool folder = end != std::string_view::npos;
      if (!folder) end = path.size();
      const auto segment = path.substr(begin, end - begin);
      if (segment.starts_with('.') || segment.ends_with('~')) break;
      const auto prefix = path.substr(0, end);
      if (!prefix.ends_with(kSuffix)) marks.find_or_add(prefix).first->needs = true;
      if (folder &&
          ends_with_any_ascii_case(segment, {".bundle", ".framework", ".xcframework", ".plugin"})) {
        break;
      }
      begin = end + 1;
      if (folder) walked = begin;
    }
  }
  std::size_t count = 0;
  marks.for_each([&](std::string_view, const MetaMarks& m) { count += m.needs && !m.has_meta; });
  std::vector<std::string_view> missing;
  missing.reserve(count);
  marks.for_each([&](std::string_view path, const MetaMarks& m) {
    if (m.needs && !m.has_meta) missing.push_back(path);
  });
  sort_paths(missing);
  return missing;
}

// The missing .meta files as reasons.
std::vector<Reason> meta_reasons(std::span<const std::string_view> missing) {
  std::vector<Reason> out;
  out.reserve(missing.size());
  for (const auto path : missing) {
    std::string message;
    message.reserve(path.size() + 18);
    message += '`';
    message += path;
    message += "` has no `.meta`";
    out.push_back(Reason{ReasonCode::missing_meta, std::string(path), std::move(message)});
  }
  return out;
}

Reason manifest_reason(ReasonCode code, std::string message) {
  return Reason{code, std::string("package.json"), std::move(message)};
}

// Reads the root package.json into `text`; a failure is a reason, and `text` keeps what arrived.
void read_root_manifest(const zip::ZipReader& reader, std::size_t index, std::string& text,
                        std::vector<Reason>& reasons) {
  const auto& entry = reader.entries()[index];
  if (entry.size > kMaxManifestBytes) {
    reasons.push_back(manifest_reason(
        ReasonCode::invalid_json,
        fmt::format("package.json is larger than {} MiB", kMaxManifestBytes >> 20)));
    return;
  }
  auto stream = reader.open_entry(index);
  if (!stream) {
    reasons.push_back(manifest_reason(ReasonCode::not_a_zip, stream.error().message));
    return;
  }
  const auto limit = static_cast<std::size_t>(entry.size) + 1;
  text.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    auto n = stream->read(std::span(text.data() + got, limit - got));
    if (!n) {
      text.resize(got);
      reasons.push_back(manifest_reason(ReasonCode::invalid_json, n.error().message));
      return;
    }
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  if (got == limit) {
    // The stream ended neither in error nor in time: the entry holds more than it declares.
    reasons.push_back(manifest_reason(ReasonCode::invalid_json,
                                      "the entry's data is larger than its declared size"));
  }
}

}  // namespace

std::vector<Reason> missing_meta_reasons(const std::vector<std::vector<std::string>>& entries,
                                         bool template_layout) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& e : entries) {
    std::string path;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (i != 0) path += '/';
      path += e[i];
    }
    paths.push_back(std::move(path));
  }
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  return meta_reasons(missing_meta_paths(views, template_layout));
}

std::expected<ArchiveInspection, KivError> inspect_package_zip(
    const std::filesystem::path& archive,
    const std::optional<std::pair<std::string, std::string>>& expected, bool meta_strict) {
  auto fd = pfs::open_file(archive, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(archive, errno));
  ArchiveInspection out;
  auto opened = zip::ZipReader::open(std::move(fd));
  if (!opened) {
    out.reasons.push_back(Reason{ReasonCode::not_a_zip, std::nullopt,
                                 "not a readable zip: " + opened.error().message});
    return out;
  }
  const auto& reader = *opened;
  const auto& entries = reader.entries();
  if (entries.empty()) {
    out.reasons.push_back(
        manifest_reason(ReasonCode::no_root_manifest, std::string(kNoRootManifest)));
    return out;
  }

  std::uint64_t total = 0;
  // The files' normalized paths: most are their entry's own name, and the rest are kept aside.
  std::vector<std::string_view> recorded;
  recorded.reserve(entries.size());
  std::deque<std::string> rewritten;
  std::optional<std::size_t> root_manifest;
  auto& reasons = out.reasons;
  // The collision keys, freed once the walk is done: the .meta check can take their memory. A
  // key is kept as its own path's text where they are the same (an ASCII path in lower case
  // without trailing dots or spaces), else as a copy.
  std::optional<TextTable<KeyOwners>> keys(std::in_place, entries.size() + entries.size() / 4);
  std::optional<orvane::platform::text::TextStore> key_copies(std::in_place);
  std::string key;
  // The clean folders of the last entry walked: where each ends in its path and in `key`.
  struct WalkedFolder {
    std::size_t slash;
    std::size_t key_size;
  };
  std::vector<WalkedFolder> chain;
  std::string_view walked_path;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const auto& name = entry.name;
    const auto number = static_cast<std::uint32_t>(i + 1);
    if (!entry.name_error.empty()) {
      reasons.push_back(Reason{ReasonCode::not_a_zip, std::nullopt,
                               fmt::format("entry {}: {}", i, entry.name_error)});
      continue;
    }
    std::string_view path = name;
    if (!is_normal_entry_path(name)) {
      auto normalized = normalized_entry_path(name);
      if (!normalized) {
        reasons.push_back(std::move(normalized.error()));
        continue;
      }
      if (normalized->empty()) continue;
      path = rewritten.emplace_back(std::move(*normalized));
    }
    if (entry.is_symlink()) {
      reasons.push_back(Reason{ReasonCode::symlink, std::string(name), "entry is a symlink"});
      continue;
    }
    total = entry.size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + entry.size;
    if (entry.size > kMaxEntry) {
      reasons.push_back(
          Reason{ReasonCode::entry_too_large, std::string(name), "entry is larger than 2 GiB"});
    }
    const bool directory = entry.is_directory();
    if (!directory &&
        ends_with_any_ascii_case(name, {".zip", ".tgz", ".tar.gz", ".unitypackage"})) {
      reasons.push_back(Reason{ReasonCode::nested_archive, std::string(name),
                               "archives may not contain .zip, .tgz or .unitypackage files"});
    }
    // Each folder above the entry, by its key (a prefix of the entry's), then the entry itself.
    // The folders this entry shares with the last one walked, up to its first collision, were
    // found clean and already named: their keys are reused and not looked up again. No file
    // can have taken one of those keys since, as only a walked entry adds its own, longer key.
    std::size_t shared = 0;
    if (!chain.empty()) {
      const auto at = std::ranges::mismatch(path, walked_path).in1 - path.begin();
      while (shared < chain.size() && chain[shared].slash < static_cast<std::size_t>(at)) {
        ++shared;
      }
    }
    std::size_t begin = 0;
    if (shared > 0) {
      key.resize(chain[shared - 1].key_size);
      begin = chain[shared - 1].slash + 1;
    } else {
      key.clear();
    }
    chain.resize(shared);
    walked_path = path;
    const auto keep_key = [&](std::string_view k) {
      return path.starts_with(k) ? path.substr(0, k.size()) : key_copies->keep(k);
    };
    bool clean = true;
    while (true) {
      const auto end = path.find('/', begin);
      if (begin != 0) key += '/';
      append_collision_key(key, path.substr(begin, end - begin));
      if (end == std::string_view::npos) break;
      auto& folder = *keys->find_or_add(key, keep_key).first;
      if (folder.file != 0) {
        reasons.push_back(Reason{
            ReasonCode::name_collision, std::string(name),
            fmt::format("its folder collides with the file `{}` on a case-insensitive file system",
                        entries[folder.file - 1].name)});
        clean = false;
      }
      if (folder.folder == 0) folder.folder = number;
      if (clean) chain.push_back(WalkedFolder{end, key.size()});
      begin = end + 1;
    }
    // A new key's owners are known to be empty: not reading them spares a wait on memory for
    // each of the archive's many distinct names.
    auto [owners, added] = keys->find_or_add(key, keep_key);
    if (directory) {
      if (added || owners->folder == 0) owners->folder = number;
      continue;
    }
    if (added) {
      owners->file = number;
    } else if (owners->file != 0) {
      reasons.push_back(Reason{ReasonCode::name_collision, std::string(name),
                               fmt::format("collides with `{}` on a case-insensitive file system",
                                           entries[owners->file - 1].name)});
    } else if (owners->folder != 0) {
      reasons.push_back(
          Reason{ReasonCode::name_collision, std::string(name),
                 fmt::format("collides with the folder of `{}` on a case-insensitive file system",
                             entries[owners->folder - 1].name)});
    } else {
      owners->file = number;
    }
    if (path == "package.json" && !root_manifest) root_manifest = i;
    recorded.push_back(path);
  }
  keys.reset();
  key_copies.reset();
  if (total > kMaxTotal) {
    reasons.push_back(Reason{ReasonCode::entry_too_large, std::nullopt,
                             "the archive expands to more than 20 GiB"});
  }
  if (!root_manifest) {
    reasons.push_back(manifest_reason(ReasonCode::no_root_manifest, std::string(kNoRootManifest)));
    return out;
  }

  std::string text;
  const auto before = reasons.size();
  read_root_manifest(reader, *root_manifest, text, reasons);
  if (reasons.size() != before && entries[*root_manifest].size > kMaxManifestBytes) return out;
  auto manifest = parse_package_manifest(text);
  if (!manifest) {
    if (manifest.error().is<KivError::Invalid>()) {
      for (const auto& r : manifest.error().as<KivError::Invalid>().reasons) reasons.push_back(r);
    } else {
      reasons.push_back(manifest_reason(ReasonCode::invalid_json, manifest.error().message()));
    }
    return out;
  }
  if (expected && (manifest->name != expected->first || manifest->version != expected->second)) {
    reasons.push_back(
        manifest_reason(ReasonCode::manifest_mismatch,
                        fmt::format("the archive holds {} {}, expected {} {}", manifest->name,
                                    manifest->version, expected->first, expected->second)));
  }
  const bool template_layout = manifest->kiv_type == KivType::template_ ||
                               manifest->type == std::optional<std::string>("template");
  // The reasons' many small texts are made once the check's table and sort keys are gone, so
  // that they can take the memory those used.
  auto meta = meta_reasons(missing_meta_paths(recorded, template_layout));
  auto& into = meta_strict ? out.reasons : out.warnings;
  if (into.empty()) {
    into = std::move(meta);
  } else {
    into.insert(into.end(), std::make_move_iterator(meta.begin()),
                std::make_move_iterator(meta.end()));
  }
  out.manifest = std::move(*manifest);
  return out;
}

}  // namespace kiv
