#include "startup/run.hpp"

int main(int argc, char** argv) {
  return orvane::startup::run(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
