#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/accelerator/cache_namespaces.hpp"

namespace kiv::accelerator {

// How a clearing reaches the machine: whether the agent answers on its cache port within a
// time-out, and a program run with a deadline (its standard output then error, or none when it
// did not start or did not finish).
struct ClearingTools {
  std::function<bool(std::uint16_t port, std::chrono::milliseconds timeout)> agent_answers;
  std::function<std::optional<std::string>(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds deadline)>
      run;
  // How long one delete command may take before it is killed.
  std::chrono::milliseconds delete_deadline{120'000};
};

inline constexpr std::chrono::milliseconds kAgentProbeTimeout{600};

struct ClearedNamespaces {
  std::vector<std::string> namespaces;
  std::string output;  // "> delete-namespace {ns}\n{trimmed output}\n" per namespace
};

// Asks the running agent, through the Accelerator's own command line, to delete each namespace
// of the scope and prefixes, one after another. Every prefix is checked first: a refused one
// fails the clearing before any program runs, and so does an agent that does not answer.
std::expected<ClearedNamespaces, std::string> clear_accelerator_namespaces(
    ClearScope scope, const std::vector<std::string>& prefixes,
    const std::filesystem::path& executable, std::uint16_t protobuf_port,
    const ClearingTools& tools);

}  // namespace kiv::accelerator
