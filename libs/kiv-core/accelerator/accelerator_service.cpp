/*
 * Asks systemctl about the accelerator's unit and turns the "Key=value" lines it prints into a
 * service record. query_accelerator_service runs the command and hands the text to
 * parse_service_show, which takes the executable and storage folder from the start command and the
 * state from ActiveState. The parser works on its text argument alone, so it can be run on saved
 * output without systemd.
 */
#include "kiv-core/accelerator/accelerator_service.hpp"

#include <chrono>

#include "platform/process/run_deadline.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace text = orvane::platform::text;

std::string_view service_state_word(AcceleratorServiceState state) {
  switch (state) {
    case AcceleratorServiceState::running:
      return "running";
    case AcceleratorServiceState::stopped:
      return "stopped";
    case AcceleratorServiceState::pending:
      return "pending";
    case AcceleratorServiceState::unknown:
      break;
  }
  return "unknown";
}

// The words are compared exactly, so the caller trims first. An empty or unfamiliar word gives
// unknown.
AcceleratorServiceState service_state_from_active(std::string_view active_state) {
  if (active_state == "active") return AcceleratorServiceState::running;
  if (active_state == "inactive" || active_state == "failed")
    return AcceleratorServiceState::stopped;
  if (active_state == "reloading" || active_state == "activating" || active_state == "deactivating")
    return AcceleratorServiceState::pending;
  return AcceleratorServiceState::unknown;
}

// A quote switches splitting off or on but does not end a word: a "b c"d "" gives the three words
// a, b cd and an empty one. If a quote is left open, the rest of the text joins the current word.
std::vector<std::string> split_command_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace {

// The views point into s, which must outlive them. Text ending in a newline yields a last empty
// line, and empty text yields one empty line.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto end = s.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<AcceleratorService> parse_service_show(std::string_view output) {
  if (output.find("LoadState=not-found") != std::string_view::npos) return std::nullopt;
  const auto lines = lines_of(output);
  std::optional<std::string_view> exec;
  for (auto line : lines) {
    if (line.size() > 9 && line.starts_with("ExecStart=")) {
      exec = line;
      break;
    }
  }
  if (!exec) return std::nullopt;
  constexpr std::string_view kArgv = "argv[]=";
  const auto at = exec->find(kArgv);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view args = exec->substr(at + kArgv.size());
  // systemd prints the command as a braced record, such as { path=/opt/ua ; argv[]=/opt/ua
  // --persist /srv/ua ; ignore_errors=no }. Cutting at the next argv[]= keeps only the first of
  // several commands, and cutting at " ;" drops the fields that follow, which leaves /opt/ua
  // --persist /srv/ua.
  if (const auto next = args.find(kArgv); next != std::string_view::npos)
    args = args.substr(0, next);
  if (const auto semi = args.find(" ;"); semi != std::string_view::npos)
    args = args.substr(0, semi);
  const auto words = split_command_words(text::trim(args));
  if (words.empty()) return std::nullopt;

  AcceleratorService service;
  service.executable = words.front();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--persist") {
      if (i + 1 < words.size()) service.storage = words[i + 1];
      break;
    }
  }
  // The joined form, as in --persist=/srv/ua, is tried only when no separate --persist with a word
  // after it was found. 10 is the length of the prefix.
  if (!service.storage) {
    for (const auto& w : words) {
      if (w.starts_with("--persist=")) {
        service.storage = w.substr(10);
        break;
      }
    }
  }
  for (auto line : lines) {
    if (line.size() >= 12 && line.starts_with("ActiveState=")) {
      service.state = service_state_from_active(text::trim(line.substr(12)));
      break;
    }
  }
  return service;
}

std::optional<AcceleratorService> query_accelerator_service() {
  const auto output = orvane::platform::process::run_command_with_deadline(
      "systemctl",
      {"show", "unity-accelerator", "--no-pager", "-p", "ActiveState,LoadState,ExecStart"},
      std::chrono::seconds(5));
  // A command that yields no output ends as none, the same answer as for a unit that is not found.
  if (!output) return std::nullopt;
  return parse_service_show(*output);
}

}  // namespace kiv::accelerator
