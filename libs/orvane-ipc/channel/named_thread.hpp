#pragma once

#include <expected>
#include <functional>
#include <string>

namespace orvane::ipc {

// Starts a detached thread that carries this name (cut to the 15 bytes the kernel keeps) and
// runs `body`; fails with the reason when no thread could be made.
std::expected<void, std::string> start_named_thread(std::string name, std::function<void()> body);

}  // namespace orvane::ipc
