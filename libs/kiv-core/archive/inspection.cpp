#include "kiv-core/archive/inspection.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "kiv-core/archive/entry_path.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/text/utf8.hpp"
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

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (const auto s : suffixes) {
    if (text.ends_with(s)) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& segments, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += '/';
    out += segments[i];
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
  std::unordered_set<std::string> all;
  all.reserve(entries.size());
  for (const auto& e : entries) all.insert(join(e, e.size()));
  std::vector<std::string> needed;
  for (const auto& e : entries) {
    std::size_t start = 0;
    if (template_layout) {
      if (e.size() < 2 || e[0] != "Assets") continue;
      start = 1;
    }
    for (std::size_t k = start; k < e.size(); ++k) {
      const auto& segment = e[k];
      if (segment.starts_with('.') || segment.ends_with('~')) break;
      auto path = join(e, k + 1);
      if (!path.ends_with(".meta")) needed.push_back(std::move(path));
      const bool folder = k + 1 < e.size();
      if (folder && ends_with_any(orvane::platform::text::ascii_lower(segment),
                                  {".bundle", ".framework", ".xcframework", ".plugin"})) {
        break;
      }
    }
  }
  std::ranges::sort(needed);
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  std::vector<Reason> out;
  for (const auto& path : needed) {
    if (lacks_meta_entry(all, path)) {
      out.push_back(
          Reason{ReasonCode::missing_meta, path, fmt::format("`{}` has no `.meta`", path)});
    }
  }
  return out;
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

  std::unordered_map<std::string, std::string> files;    // key -> entry name
  std::unordered_map<std::string, std::string> folders;  // key -> name of the entry that made it
  files.reserve(entries.size());
  folders.reserve(entries.size() / 4 + 16);
  std::uint64_t total = 0;
  std::vector<std::vector<std::string>> recorded;
  std::optional<std::size_t> root_manifest;
  auto& reasons = out.reasons;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const auto& name = entry.name;
    auto segments = normalize_entry_path(name);
    if (!segments) {
      reasons.push_back(std::move(segments.error()));
      continue;
    }
    if (segments->empty()) continue;
    if (entry.is_symlink()) {
      reasons.push_back(Reason{ReasonCode::symlink, name, "entry is a symlink"});
      continue;
    }
    total = entry.size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + entry.size;
    if (entry.size > kMaxEntry) {
      reasons.push_back(Reason{ReasonCode::entry_too_large, name, "entry is larger than 2 GiB"});
    }
    const bool directory = entry.is_directory();
    if (!directory && ends_with_any(orvane::platform::text::ascii_lower(name),
                                    {".zip", ".tgz", ".tar.gz", ".unitypackage"})) {
      reasons.push_back(Reason{ReasonCode::nested_archive, name,
                               "archives may not contain .zip, .tgz or .unitypackage files"});
    }
    std::string key;
    for (std::size_t k = 0; k < segments->size(); ++k) {
      if (k != 0) key += '/';
      key += collision_key((*segments)[k]);
      if (k + 1 == segments->size()) break;
      if (const auto f = files.find(key); f != files.end()) {
        reasons.push_back(Reason{
            ReasonCode::name_collision, name,
            fmt::format("its folder collides with the file `{}` on a case-insensitive file system",
                        f->second)});
      }
      folders.try_emplace(key, name);
    }
    if (directory) {
      folders.try_emplace(key, name);
      continue;
    }
    if (const auto f = files.find(key); f != files.end()) {
      reasons.push_back(
          Reason{ReasonCode::name_collision, name,
                 fmt::format("collides with `{}` on a case-insensitive file system", f->second)});
    } else if (const auto d = folders.find(key); d != folders.end()) {
      reasons.push_back(
          Reason{ReasonCode::name_collision, name,
                 fmt::format("collides with the folder of `{}` on a case-insensitive file system",
                             d->second)});
    } else {
      files.emplace(std::move(key), name);
    }
    if (segments->size() == 1 && (*segments)[0] == "package.json" && !root_manifest) {
      root_manifest = i;
    }
    recorded.push_back(std::move(*segments));
  }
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
  auto meta = missing_meta_reasons(recorded, template_layout);
  auto& into = meta_strict ? out.reasons : out.warnings;
  into.insert(into.end(), meta.begin(), meta.end());
  out.manifest = std::move(*manifest);
  return out;
}

}  // namespace kiv
