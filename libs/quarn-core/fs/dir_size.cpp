#include "quarn-core/fs/dir_size.hpp"
