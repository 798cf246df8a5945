/*
 * Reads a process's entries under /proc into a PeerProcess, and renders that as JSON or its texts
 * for the log. read_process_identity leads: it takes the start time from stat, then the executable
 * link, the command line and the owner. An unreadable start time makes it fail, while the other
 * parts are left empty, absent or false. The parsers work on text alone, and the read functions
 * fetch that text and pass it to them.
 */
#include "orvane-ipc/identity/process_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "platform/fs/bounded_read.hpp"

namespace orvane::ipc {

namespace {

// A file of another process under /proc. Its command line is the peer's to choose, up to what
// the kernel lets a program be started with (a quarter of the stack limit, at most 6 MiB).
std::optional<std::string> read_file(const std::string& path) {
  // The limit is 8 MiB (8 << 20 bytes), so the longest command line still fits.
  auto text = platform::fs::read_bounded(path, std::uint64_t{8} << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Unlike std::isspace, this does not depend on the locale and accepts negative char values.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The white-space separated words of a stat line after the last ")".
std::vector<std::string_view> stat_words(std::string_view line) {
  // The words are views into `line`, so the caller must keep that text alive while using them.
  std::vector<std::string_view> words;
  // The name in field 2 may itself contain ")". From "12 (a) b) S 1" the words are "S" and "1":
  // word 0 is field 3, and field n is at index n - 3.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return words;
  std::string_view rest = line.substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_space(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !is_space(rest[i])) ++i;
    if (i > start) words.push_back(rest.substr(start, i - start));
  }
  return words;
}

template <class T>
std::optional<T> parse_decimal(std::string_view word) {
  // std::from_chars does not accept a leading "+", so it is removed first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number that fits T: "12x" and an overflowing value both give none.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::string proc_path(std::int32_t pid, std::string_view leaf) {
  return fmt::format("/proc/{}/{}", pid, leaf);
}

// Each byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The high bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 gives 0 and is replaced.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // The length is checked before the following bytes are read, so a sequence cut off by the end
    // of the text is not read past it.
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len > 1) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // Continuation bits alone are not enough. These cases refuse overlong forms (C0 80),
      // surrogates (ED A0 80) and code points above U+10FFFF (F4 90 80 80).
      if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
          (len == 3 && c == 0xED && c1 >= 0xA0) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
          (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))) {
        ok = false;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moving on by a single byte keeps valid text after a broken sequence: E2 41 becomes U+FFFD
      // and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string_view state_text(SignatureVerdict::State state) {
  switch (state) {
    case SignatureVerdict::State::verified:
      return "verified";
    case SignatureVerdict::State::unsigned_:
      return "unsigned";
    case SignatureVerdict::State::unchecked:
      break;
  }
  return "unchecked";
}

platform::json::Value to_json(const SignatureVerdict& verdict) {
  auto v = platform::json::Value::object();
  v.set("state", state_text(verdict.state));
  v.set(verdict.state == SignatureVerdict::State::verified ? "signer" : "reason", verdict.text);
  return v;
}

platform::json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? platform::json::Value(*text) : platform::json::Value(nullptr);
}

platform::json::Value to_json(const PeerProcess& p) {
  using platform::json::Value;
  // The path and the name mark absence with an empty string, not with an optional as the command
  // line does.
  auto text = [](const std::string& s) { return s.empty() ? Value() : Value(s); };
  auto v = Value::object();
  v.set("pid", static_cast<long long>(p.pid));
  // Written as text because a 64-bit count can exceed 2^53, beyond which JSON readers that use
  // doubles lose digits.
  v.set("startedAt", std::to_string(p.start_time));
  v.set("imagePath", text(p.image_path));
  v.set("imageName", text(p.image_name));
  v.set("signature", to_json(p.signature));
  v.set("commandLine", text_or_null(p.command_line));
  v.set("projectPathFromCommandLine", text_or_null(p.project_path_from_command_line));
  v.set("sameLogonSession", p.same_logon_session);
  v.set("sameUser", p.same_user);
  return v;
}

std::optional<std::uint64_t> parse_stat_start_time(std::string_view stat_line) {
  const auto words = stat_words(stat_line);
  // Field 22 is at index 22 - 3 = 19, so at least 20 words are needed.
  if (words.size() < 20) return std::nullopt;
  return parse_decimal<std::uint64_t>(words[19]);
}

std::optional<std::uint64_t> read_process_start_time(std::int32_t pid) {
  auto stat = read_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  return parse_stat_start_time(*stat);
}

std::optional<std::int32_t> parse_stat_parent(std::string_view stat_line) {
  const auto words = stat_words(stat_line);
  if (words.size() < 2) return std::nullopt;
  return parse_decimal<std::int32_t>(words[1]);
}

std::optional<std::int32_t> read_parent_pid(std::int32_t pid) {
  auto stat = read_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  return parse_stat_parent(*stat);
}

bool process_started_at(std::int32_t pid, std::uint64_t start_time) {
  // An unreadable start time is an empty optional, which equals no number, so a process that is
  // gone gives false.
  return read_process_start_time(pid) == start_time;
}

std::optional<std::string> find_project_path_arg(std::span<const std::string> args) {
  constexpr std::string_view kFlag = "-projectPath";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() != kFlag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < a.size() && same; ++k) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      same = lower(a[k]) == lower(kFlag[k]);
    }
    if (!same) continue;
    // The first flag decides: when nothing usable follows it, a later "-projectPath" is not looked
    // at.
    if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
    return args[i + 1];
  }
  return std::nullopt;
}

std::vector<std::string> split_cmdline(std::string_view bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // A start equal to the size is allowed and makes one last, empty piece, which is dropped.
  // "a\0b\0" gives "a" and "b", and empty input gives no arguments.
  while (start <= bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) args.push_back(lossy_utf8(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

SignatureVerdict check_code_signature(std::string_view) {
  return SignatureVerdict::unchecked("this platform does not check code signatures");
}

std::expected<PeerProcess, std::string> read_process_identity(std::int32_t pid) {
  auto start = read_process_start_time(pid);
  if (!start)
    return std::unexpected(fmt::format("could not read the start time of process {}", pid));
  PeerProcess p;
  p.pid = pid;
  p.start_time = *start;
  std::string link(4096, '\0');
  // readlink adds no terminating NUL, so the text is cut to the returned length. On failure the
  // path and the name stay empty.
  const ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), link.data(), link.size());
  if (n > 0) {
    link.resize(static_cast<std::size_t>(n));
    p.image_path = lossy_utf8(link);
    const auto slash = p.image_path.rfind('/');
    p.image_name = slash == std::string::npos ? p.image_path : p.image_path.substr(slash + 1);
  }
  // A command line that reads as empty becomes an empty text, while one that cannot be read stays
  // absent.
  if (auto cmdline = read_file(proc_path(pid, "cmdline"))) {
    const auto args = split_cmdline(*cmdline);
    std::string joined;
    for (const auto& a : args) {
      if (!joined.empty()) joined += ' ';
      joined += a;
    }
    p.command_line = std::move(joined);
    // Searched in the separate arguments, because the joined text no longer shows where a path
    // with spaces ends.
    p.project_path_from_command_line = find_project_path_arg(args);
  }
  struct stat st {};
  // The owner of the /proc directory is compared with this process's effective user; if the
  // directory cannot be read, the answer is false.
  p.same_user = ::stat(proc_path(pid, "").c_str(), &st) == 0 && st.st_uid == ::geteuid();
  // The same user is the boundary here: a program started from another terminal, or a peer
  // of a launcher that restarted itself in a session of its own, is still the user's.
  p.same_logon_session = true;
  p.signature = SignatureVerdict::unchecked("code signatures are not checked on this platform");
  return p;
}

// The backslash is escaped too, so that a typed "\n" differs from a real newline. Byte 0x1B
// becomes "\x1b", while bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (u < 0x20 || u == 0x7F)
      out += fmt::format("\\x{:02x}", u);
    else
      out += c;
  }
  return out;
}

}  // namespace orvane::ipc
