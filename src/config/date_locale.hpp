#pragma once

#include <optional>
#include <span>
#include <string>

#include "config/env_layer.hpp"

namespace orvane::config {

// The language tag ("de-DE") of the locale the C library takes dates from in this environment:
// LC_ALL, else LC_TIME, else LANG, the first that is set and not empty. None where that names no
// language (C, POSIX, C.UTF-8, a path, a value of another form) or nothing is set: the interface
// then writes dates year-month-day.
std::optional<std::string> date_locale_tag(std::span<const EnvVar> env);

}  // namespace orvane::config
