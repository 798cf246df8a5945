#include "quarn-core/relocate/relocate_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <vector>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.native());
}

ContentError io_at(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return ContentError::io(fmt::format("{} {}: {}", what, shown(p), orvane::platform::os_error_text(ec)));
}

// Whether `outer` is `inner` or one of its ancestors, component by component.
bool starts_with(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

struct FileEntry {
  fs::path relative;
  fs::path from;
  fs::path to;
  std::uint64_t size = 0;
};

struct LinkEntry {
  fs::path from;
  fs::path to;
  fs::path target;
};

}  // namespace

ContentError walk_error_to_io(const fs::path& where, const std::error_code& ec) {
  return io_at("walk", where, ec);
}

std::expected<quarn::Multihash, ContentError> hash_file(const fs::path& path) {
  orvane::platform::fs::UniqueFd fd = orvane::platform::fs::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_at("open", path, {errno, std::generic_category()}));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0)
    return std::unexpected(io_at("stat", path, {errno, std::generic_category()}));
  auto digest = quarn::blake3_parallel_file(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!digest)
    return std::unexpected(io_at("read", path, std::make_error_code(std::errc::io_error)));
  return quarn::Multihash(*digest);
}

std::expected<void, ContentError> validate_relocation(const fs::path& source,
                                                      const fs::path& destination) {
  std::error_code ec;
  const fs::path src = fs::canonical(source, ec);
  if (ec) return std::unexpected(io_at("resolve", source, ec));

  const bool exists = fs::exists(destination, ec);
  if (ec) return std::unexpected(io_at("stat", destination, ec));
  fs::path dst;
  if (exists) {
    dst = fs::canonical(destination, ec);
    if (ec) return std::unexpected(io_at("resolve", destination, ec));
  } else {
    const fs::path parent = destination.parent_path();
    const fs::path name = destination.filename();
    if (parent.empty() || parent == destination)
      return std::unexpected(
          ContentError::relocate(fmt::format("destination has no parent: {}", shown(destination))));
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(ContentError::relocate(
          fmt::format("destination has no file name: {}", shown(destination))));
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io_at("create", parent, ec));
    const fs::path resolved_parent = fs::canonical(parent, ec);
    if (ec) return std::unexpected(io_at("resolve", parent, ec));
    dst = resolved_parent / name;
  }

  if (dst == src)
    return std::unexpected(
        ContentError::relocate("destination is the same as the current install location"));
  if (starts_with(dst, src))
    return std::unexpected(ContentError::relocate(fmt::format(
        "destination ({}) is inside the current install location ({})", shown(dst), shown(src))));
  if (starts_with(src, dst))
    return std::unexpected(ContentError::relocate(fmt::format(
        "current install location ({}) is inside the destination ({})", shown(src), shown(dst))));
  if (exists) {
    fs::directory_iterator it(dst, ec);
    if (ec) return std::unexpected(io_at("read", dst, ec));
    if (it != fs::directory_iterator())
      return std::unexpected(ContentError::relocate(
          fmt::format("destination {} already exists and is not empty", shown(dst))));
  }
  return {};
}

std::expected<void, ContentError> relocate_tree(const fs::path& source, const fs::path& destination,
                                                const TreeCopyCallback& progress) {
  if (auto valid = validate_relocation(source, destination); !valid) return valid;

  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec) return std::unexpected(io_at("resolve", source, ec));

  std::vector<FileEntry> files;
  std::vector<fs::path> dirs;
  std::vector<LinkEntry> links;
  std::uint64_t total_bytes = 0;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
  if (ec) return std::unexpected(walk_error_to_io(root, ec));
  for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (ec) return std::unexpected(walk_error_to_io(root, ec));
    const fs::path& path = walk->path();
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
      return std::unexpected(
          ContentError::relocate(fmt::format("{} is not under {}", shown(path), shown(root))));
    const auto status = walk->symlink_status(ec);
    if (ec) return std::unexpected(io_at("stat", path, ec));
    if (fs::is_regular_file(status)) {
      const auto size = walk->file_size(ec);
      if (ec) return std::unexpected(io_at("stat", path, ec));
      files.push_back({relative, path, destination / relative, size});
      total_bytes += size;
    } else if (fs::is_directory(status)) {
      dirs.push_back(destination / relative);
    } else if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (ec) return std::unexpected(io_at("read link", path, ec));
      links.push_back({path, destination / relative, target});
    }
  }
  if (ec) return std::unexpected(walk_error_to_io(root, ec));

  const std::uint64_t total_files = files.size();
  progress({TreeCopyProgress::Kind::preparing, {}, 0, total_files, 0, total_bytes});

  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(io_at("create", destination, ec));
  for (const auto& d : dirs) {
    fs::create_directories(d, ec);
    if (ec) return std::unexpected(io_at("create", d, ec));
  }

  std::uint64_t bytes_done = 0;
  std::uint64_t n = 0;
  for (const auto& f : files) {
    fs::create_directories(f.to.parent_path(), ec);
    if (ec) return std::unexpected(io_at("create", f.to.parent_path(), ec));
    fs::copy_file(f.from, f.to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_at("copy", f.from, ec));
    bytes_done += f.size;
    ++n;
    progress({TreeCopyProgress::Kind::copying, shown(f.relative), n, total_files, bytes_done,
              total_bytes});
  }
  for (const auto& l : links) {
    fs::create_directories(l.to.parent_path(), ec);
    if (ec) return std::unexpected(io_at("create", l.to.parent_path(), ec));
    fs::create_symlink(l.target, l.to, ec);
    if (ec) return std::unexpected(io_at("link", l.to, ec));
  }

  std::uint64_t m = 0;
  for (const auto& f : files) {
    progress({TreeCopyProgress::Kind::verifying, shown(f.relative), m, total_files, 0, 0});
    auto a = hash_file(f.from);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = hash_file(f.to);
    if (!b) return std::unexpected(std::move(b.error()));
    if (*a != *b)
      return std::unexpected(ContentError::relocate(fmt::format(
          "verify failed for {}: source and destination hashes differ", shown(f.relative))));
    ++m;
  }
  for (const auto& l : links) {
    const fs::path copied = fs::read_symlink(l.to, ec);
    if (ec) return std::unexpected(io_at("read link", l.to, ec));
    if (copied != l.target)
      return std::unexpected(ContentError::relocate(
          fmt::format("verify failed for {}: source and destination links differ", shown(l.from))));
  }
  progress({TreeCopyProgress::Kind::verifying, {}, total_files, total_files, 0, 0});
  return {};
}

}  // namespace quarn
