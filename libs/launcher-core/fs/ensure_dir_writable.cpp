#include "launcher-core/fs/ensure_dir_writable.hpp"
