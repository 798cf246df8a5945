/*
 * Runs the start-up preparation, then exits with the code it gave or hands its result to the host.
 */
#include <variant>

#include "shell/run_host.hpp"
#include "startup/run.hpp"

int main(int argc, char** argv) {
  auto prepared = orvane::startup::prepare(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  if (auto* code = std::get_if<int>(&prepared)) return *code;
  return orvane::shell::run_host(std::move(std::get<orvane::startup::Prepared>(prepared)));
}
