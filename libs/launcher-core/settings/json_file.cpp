#include "launcher-core/settings/json_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/error/os_reason.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/utc_time.hpp"

namespace orvane::core {

namespace json = platform::json;
using platform::os_error_text;
using platform::os_reason;

namespace {

// Far above any settings or state file a launcher writes.
constexpr std::size_t kMaxJsonFileBytes = 16 * 1024 * 1024;
// What a parsed settings or state file may hold: some thousand games with their launch options
// and environments, and as many always-allowed projects, take a tenth of it. A file of as many
// bytes of small values would cost a hundred times its size as a tree.
constexpr std::size_t kMaxJsonFileValues = 65536;

// The whole file, or why not. Anything but a regular file of a sane size is refused, a FIFO
// put in the file's place included.
std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  using Kind = platform::fs::BoundedReadError::Kind;
  auto text = platform::fs::read_bounded(path, kMaxJsonFileBytes);
  if (text) return std::move(*text);
  switch (text.error().kind) {
    case Kind::not_regular:
      return std::unexpected(std::string("not a regular file"));
    case Kind::too_large:
      return std::unexpected(
          fmt::format("larger than the {} bytes a launcher file may hold", kMaxJsonFileBytes));
    case Kind::os:
      break;
  }
  return std::unexpected(os_error_text(text.error().os_error));
}

}  // namespace

ContextError parse_error(const std::filesystem::path& path, const json::JsonError& e) {
  return ContextError(fmt::format("parse {}", path.string()), e.text());
}

std::expected<std::optional<json::Value>, ContextError> read_json_document(
    const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<json::Value>();
    return std::unexpected(ContextError(fmt::format("read {}", path.string()), os_error_text(errno)));
  }
  auto text = read_all(path);
  if (!text)
    return std::unexpected(
        ContextError(fmt::format("read {}", path.string()), std::move(text.error())));
  auto doc = json::parse(*text, {.max_values = kMaxJsonFileValues});
  if (!doc && doc.error().too_many_values) {
    return std::unexpected(ContextError(
        fmt::format("read {}", path.string()),
        fmt::format("holds more than the {} values a launcher file may hold", kMaxJsonFileValues)));
  }
  if (!doc) return std::unexpected(parse_error(path, doc.error()));
  return std::optional<json::Value>(std::move(*doc));
}

std::expected<void, ContextError> write_json_atomic(
    const std::filesystem::path& path, const std::expected<json::Value, std::string>& document) {
  if (!path.has_filename() || !path.has_parent_path()) {
    return std::unexpected(ContextError(fmt::format("path has no parent: {}", path.string())));
  }
  const std::filesystem::path parent = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return std::unexpected(ContextError(
        fmt::format("Could not create the folder {}: {}", parent.string(), os_reason(ec)),
        os_error_text(ec)));
  }
  if (!document) return std::unexpected(ContextError("serialize json", document.error()));
  const std::string text = json::to_pretty(*document);
  auto written = platform::fs::write_file_atomic(path, text);
  if (!written) {
    using Stage = platform::fs::AtomicWriteError::Stage;
    const auto& e = written.error();
    // What the user reads names the file and says why in words; the system's own text follows
    // as the cause, for the log.
    const std::string reason = e.code != 0 ? os_reason(e.code) : e.cause;
    switch (e.stage) {
      case Stage::no_parent:
        return std::unexpected(ContextError(fmt::format("path has no parent: {}", path.string())));
      case Stage::create_dir:
        return std::unexpected(ContextError(
            fmt::format("Could not create the folder {}: {}", e.path.string(), reason), e.cause));
      case Stage::write_temp:
        return std::unexpected(
            ContextError(fmt::format("Could not save {}: {}", path.string(), reason),
                         fmt::format("write tmp file {}: {}", e.path.string(), e.cause)));
      case Stage::rename:
        return std::unexpected(
            ContextError(fmt::format("Could not save {}: {}", path.string(), reason),
                         fmt::format("rename tmp file to {}: {}", e.path.string(), e.cause)));
      case Stage::flush_dir:
        return std::unexpected(
            ContextError(fmt::format("Could not save {}: {}", path.string(), reason),
                         fmt::format("flush folder {}: {}", e.path.string(), e.cause)));
    }
  }
  return {};
}

std::expected<std::filesystem::path, ContextError> keep_aside(const std::filesystem::path& path) {
  const auto now = platform::time::now_utc();
  const auto d = platform::time::utc_date(now);
  std::int64_t sod = now.seconds % 86400;
  if (sod < 0) sod += 86400;
  const std::string stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day,
                                        sod / 3600, (sod / 60) % 60, sod % 60);
  std::filesystem::path aside = path;
  aside += ".unreadable-" + stamp;
  // Never replace an earlier copy kept aside in the same second.
  std::error_code ec;
  auto taken = [&ec](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
  };
  for (int n = 1; taken(aside); ++n) {
    aside = path;
    aside += fmt::format(".unreadable-{}-{}", stamp, n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return std::unexpected(ContextError(fmt::format("keep {} aside", path.string()), os_error_text(errno)));
  }
  return aside;
}

std::expected<std::string, std::string> path_text(const std::filesystem::path& p) {
  if (!platform::text::is_valid_utf8(p.native())) {
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  return p.native();
}

}  // namespace orvane::core
