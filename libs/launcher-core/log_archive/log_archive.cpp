#include "launcher-core/log_archive/log_archive.hpp"
