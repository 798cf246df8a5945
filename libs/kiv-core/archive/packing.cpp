/*
 * Turns a package folder into a zip that appears under its final name only after passing
 * inspection. pack_package drives the work: it checks package.json, settles the text to store,
 * writes a temporary zip in the output folder, inspects and hashes it, then renames it into place.
 * write_package_zip lists the folder first and then streams each file through one shared buffer.
 * Errors travel back as KivError values, and an early return lets TempFile delete the unfinished
 * zip.
 */
#include "kiv-core/archive/packing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/fs/read_text.hpp"
#include "kiv-core/json/compact_writer.hpp"
#include "kiv-core/manifest/validation.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/hash/sha256.hpp"
#include "platform/text/utf8.hpp"
#include "platform/zip/zip_writer.hpp"

namespace kiv {

namespace pfs = orvane::platform::fs;
namespace zip = orvane::platform::zip;

namespace {

// One file to pack: `relative` is the slash-separated entry name inside the zip, `path` is where
// its bytes are read from.
struct FileItem {
  std::string relative;
  std::filesystem::path path;
};

// An I/O failure keeps the zip's path as a separate field, while any other writer error becomes a
// refusal with the path put into its text.
KivError zip_error(const std::filesystem::path& zip_path, const zip::ZipError& e) {
  if (e.kind == zip::ZipError::Kind::io) return KivError::Io{zip_path, e.message};
  return KivError::Refused{fmt::format("{}: {}", zip_path.string(), e.message)};
}

std::expected<std::vector<FileItem>, KivError> list_files(const std::filesystem::path& root,
                                                          const EntryFilter& filter) {
  std::vector<FileItem> files;
  // Each pending folder carries its entry prefix. Under the root the prefix is empty, so "Editor"
  // is pushed as "Editor", and a file Foo.cs in it becomes "Editor/Foo.cs".
  std::vector<std::pair<std::filesystem::path, std::string>> stack{{root, std::string()}};
  while (!stack.empty()) {
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const auto& path = it->path();
      const auto name = orvane::platform::text::to_utf8_lossy(path.filename().native());
      if (std::ranges::find(IGNORED_ENTRY_NAMES, name) != std::end(IGNORED_ENTRY_NAMES)) continue;
      auto relative = prefix.empty() ? name : prefix + "/" + name;
      // The filter runs before the type check, so a rejected folder is never entered and a
      // rejected symlink does not fail the packing.
      if (!filter(relative)) continue;
      struct stat st {};
      // lstat reports the link itself; stat would follow it and the symlink branch below would
      // never be taken.
      if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io_error(path, errno));
      if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(path, std::move(relative));
      } else if (S_ISLNK(st.st_mode)) {
        return std::unexpected(KivError::Refused{
            fmt::format("{} is a symlink; archives may not contain links", path.string())});
      } else if (S_ISREG(st.st_mode)) {
        files.push_back({std::move(relative), path});
      } else {
        // A FIFO would block the packing and a device would never end.
        return std::unexpected(KivError::Refused{fmt::format(
            "{} is not a regular file; archives may hold only files and folders", path.string())});
      }
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop normally.
    // Without this check a partly read folder would pass for a complete one.
    if (ec) return std::unexpected(io_error(folder, ec));
  }
  // Directory order varies between file systems, so sorting makes the entry order depend on names
  // alone. The comparison is bytewise: "a.txt" comes before "a/b" because '.' is 0x2E and '/' is
  // 0x2F.
  std::ranges::sort(files, {}, &FileItem::relative);
  return files;
}

std::expected<void, KivError> copy_file_into(zip::ZipWriter& writer, const FileItem& file,
                                             const std::filesystem::path& zip_path,
                                             std::vector<char>& buffer) {
  // The file may have been replaced since it was listed. O_NOFOLLOW makes the open fail on a
  // symlink, and O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the fstat
  // below can refuse it.
  auto fd = pfs::open_file(file.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(io_error(file.path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(file.path, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(KivError::Refused{fmt::format(
        "{} is not a regular file; archives may hold only files and folders", file.path.string())});
  }
  // The entry's size is declared before any data, taken from the open descriptor rather than from
  // the earlier listing.
  if (auto ok = writer.start_entry(file.relative, static_cast<std::uint64_t>(st.st_size)); !ok) {
    return std::unexpected(zip_error(zip_path, ok.error()));
  }
  for (;;) {
    const auto n = pfs::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(io_error(file.path, errno));
    if (n == 0) break;
    if (auto ok = writer.write(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
        !ok) {
      return std::unexpected(zip_error(zip_path, ok.error()));
    }
  }
  return {};
}

// Six picks from 62 characters give 62^6, about 56.8 billion names. Uniqueness does not rest on
// this: pack_package creates the file exclusively and tries again on a clash.
std::string random_suffix() {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(kChars[rd() % kChars.size()]);
  return out;
}

// Removes the temporary zip unless it was moved into place.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // file under the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) {
      // The error_code overload reports a failed removal without throwing, which a destructor must
      // not do.
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

std::expected<std::string, KivError> sha256_of_file(const std::filesystem::path& path) {
  auto fd = pfs::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_error(path, errno));
  orvane::platform::hash::Sha256 hasher;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const auto n = pfs::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(io_error(path, errno));
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return orvane::platform::hash::to_hex(hasher.finalize());
}

// The final zip's name relative to the package folder, when it lies inside it.
std::optional<std::string> excluded_name(const std::filesystem::path& folder,
                                         const std::filesystem::path& output,
                                         const std::string& zip_name) {
  std::error_code ec;
  // Both sides are made canonical so that symlinks or ".." in either argument cannot hide that the
  // output lies inside the folder.
  const auto root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto final_path = std::filesystem::canonical(output / zip_name, ec);
  // canonical needs an existing path, and on a first packing the zip is not there yet, so the
  // output folder is resolved and the name appended.
  if (ec) {
    const auto out = std::filesystem::canonical(output, ec);
    if (ec) return std::nullopt;
    final_path = out / zip_name;
  }
  const auto relative = final_path.lexically_relative(root);
  // With root /p, /p/dist/a.zip gives "dist/a.zip", while /out/a.zip gives "../out/a.zip" and
  // counts as outside. Comparing the whole first component keeps a folder named "..x" inside.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return excluded_entry_name(relative);
}

}  // namespace

// Yields the slash-separated form that the packing filter compares with the listed entry names.
std::string excluded_entry_name(const std::filesystem::path& path) {
  auto text = orvane::platform::text::to_utf8_lossy(path.native());
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::expected<void, KivError> write_package_zip(const std::filesystem::path& root,
                                                const std::filesystem::path& zip_path,
                                                const EntryFilter& filter,
                                                const std::optional<std::string>& package_json) {
  // Listing comes before the open, so a refused folder leaves an existing file at zip_path
  // untouched instead of truncated. A later failure leaves a partial zip there for the caller to
  // remove.
  auto files = list_files(root, filter);
  if (!files) return std::unexpected(std::move(files.error()));
  auto fd = pfs::open_file(zip_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(io_error(zip_path, errno));
  auto writer = zip::ZipWriter::over(std::move(fd));
  std::vector<char> buffer(64 * 1024);
  for (const auto& file : *files) {
    // Only the root package.json is replaced; one in a subfolder such as "Samples/package.json" is
    // copied as it is. If the listing has no root package.json, none is added.
    if (package_json && file.relative == "package.json") {
      if (auto ok = writer.start_entry(file.relative, package_json->size()); !ok) {
        return std::unexpected(zip_error(zip_path, ok.error()));
      }
      if (auto ok = writer.write(*package_json); !ok) {
        return std::unexpected(zip_error(zip_path, ok.error()));
      }
      continue;
    }
    if (auto ok = copy_file_into(writer, file, zip_path, buffer); !ok) return ok;
  }
  if (auto ok = writer.finish(); !ok) return std::unexpected(zip_error(zip_path, ok.error()));
  return {};
}

std::expected<PackedPackage, KivError> pack_package(const std::filesystem::path& folder,
                                                    const std::filesystem::path& output) {
  const auto manifest_path = folder / "package.json";
  // No larger than the archive's inspection takes a package.json to be.
  auto read = pfs::read_bounded(manifest_path, kMaxManifestBytes);
  if (!read) return std::unexpected(read_error(manifest_path, read.error(), kMaxManifestBytes));
  const std::string bytes = std::move(*read);
  auto report = validate_package_json(bytes);
  // Errors stop the packing before anything is created in the output; warnings are kept and
  // returned with the result.
  if (!report.errors.empty()) {
    return std::unexpected(KivError::Invalid{manifest_path.string(), std::move(report.errors)});
  }
  auto manifest = parse_package_manifest(bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The author's own bytes are kept unless the manifest came from VPM or validation warned about a
  // registry field; then a regenerated text takes their place.
  const bool rewrite =
      manifest->from_vpm || std::ranges::any_of(report.warnings, [](const Reason& r) {
        return r.code == ReasonCode::registry_field;
      });
  std::optional<std::string> replacement;
  if (rewrite) replacement = to_json_text(pack_manifest(*manifest, true));
  const std::string stored = replacement ? *replacement : bytes;

  std::error_code ec;
  std::filesystem::create_directories(output, ec);
  if (ec) return std::unexpected(io_error(output, ec));
  const auto zip_name = fmt::format("{}_{}.zip", manifest->name, manifest->version);
  const auto final_path = output / zip_name;
  // Must follow create_directories, since excluded_name can resolve only an output folder that
  // exists.
  const auto excluded = excluded_name(folder, output, zip_name);

  std::optional<TempFile> temp;
  for (int attempt = 0; attempt < 16 && !temp; ++attempt) {
    auto path = output / fmt::format("{}{}.zip", PACK_TEMP_PREFIX, random_suffix());
    // O_EXCL claims the name by creating the file, so an existing one is never overwritten. Only
    // EEXIST leads to another of the 16 attempts; any other error ends the packing.
    auto fd = pfs::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd) {
      temp.emplace(std::move(path));
    } else if (errno != EEXIST) {
      return std::unexpected(io_error(output, errno));
    }
  }
  if (!temp) return std::unexpected(io_error(output, EEXIST));

  // When the output lies inside the package folder, this keeps out the zip of an earlier packing
  // and, at any depth, entries whose last component starts with the temporary prefix. That
  // includes the file created just above, which already exists when the folder is listed.
  const EntryFilter filter = [&](std::string_view relative) {
    if (excluded && relative == *excluded) return false;
    const auto slash = relative.rfind('/');
    const auto last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return !(last.size() >= PACK_TEMP_PREFIX.size() && last.starts_with(PACK_TEMP_PREFIX));
  };
  if (auto ok = write_package_zip(folder, temp->path(), filter, replacement); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The strict check turns missing .meta files into reasons, so they stop the packing. The error
  // below names the final zip, because the temporary one is deleted on return.
  auto inspection =
      inspect_package_zip(temp->path(), std::pair(manifest->name, manifest->version), true);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  if (!inspection->reasons.empty()) {
    return std::unexpected(KivError::Invalid{zip_name, std::move(inspection->reasons)});
  }
  auto warnings = std::move(report.warnings);
  warnings.insert(warnings.end(), inspection->warnings.begin(), inspection->warnings.end());

  const auto size = std::filesystem::file_size(temp->path(), ec);
  if (ec) return std::unexpected(io_error(temp->path(), ec));
  auto digest = sha256_of_file(temp->path());
  if (!digest) return std::unexpected(std::move(digest.error()));
  // The temporary zip sits in the same folder as the target, so this is a rename within one
  // directory that replaces an earlier zip of the same name and version.
  std::filesystem::rename(temp->path(), final_path, ec);
  if (ec) return std::unexpected(io_error(final_path, ec));
  // Only after a successful rename; if it fails, the destructor still removes the temporary zip.
  temp->release();

  // Parsed from the stored text, so the returned manifest matches what the archive holds even when
  // package.json was rewritten.
  auto stored_manifest = parse_package_manifest(stored);
  if (!stored_manifest) return std::unexpected(std::move(stored_manifest.error()));
  return PackedPackage{final_path,         std::move(*stored_manifest), stored,
                       std::move(*digest), std::move(warnings),         size};
}

}  // namespace kiv
