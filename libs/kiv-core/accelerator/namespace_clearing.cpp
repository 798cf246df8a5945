/*
 * Clears cache namespaces by running the Accelerator's own command once for each namespace against
 * the local agent. Prefix checks and a probe of the agent come first, so a refusal there leaves
 * the cache untouched. After that the outputs are collected into one transcript, and the call
 * succeeds whatever the single commands print.
 */
#include "kiv-core/accelerator/namespace_clearing.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

std::expected<ClearedNamespaces, std::string> clear_accelerator_namespaces(
    ClearScope scope, const std::vector<std::string>& prefixes,
    const std::filesystem::path& executable, std::uint16_t protobuf_port,
    const ClearingTools& tools) {
  for (const auto& prefix : prefixes) {
    if (auto ok = check_namespace_prefix(prefix); !ok) return std::unexpected(ok.error());
  }
  if (!tools.agent_answers(protobuf_port, kAgentProbeTimeout)) {
    return std::unexpected(std::string(
        "The Accelerator is not running, so its cache cannot be cleared by namespace. Start it "
        "first."));
  }
  ClearedNamespaces out;
  out.namespaces = accelerator_namespaces(scope, prefixes);
  const std::string endpoint = fmt::format("127.0.0.1:{}", protobuf_port);
  for (const auto& ns : out.namespaces) {
    // The arguments go as a list, so the path and the namespace need no quoting here.
    const auto said = tools.run({executable.string(), "cache", "delete-namespace", endpoint, ns},
                                tools.delete_deadline);
    // A command that gives no result is noted in the transcript, and the loop goes on with the
    // next namespace.
    const std::string text = said ? *said : "(the command did not finish)";
    out.output +=
        fmt::format("> delete-namespace {}\n{}\n", ns, orvane::platform::text::trim(text));
  }
  orvane::platform::log::info(
      "kiv::accelerator", "accelerator: namespaces cleared",
      {{"count", out.namespaces.size()}, {"scope", clear_scope_log_name(scope)}});
  return out;
}

}  // namespace kiv::accelerator
