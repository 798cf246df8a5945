#include "launcher-core/settings/folders.hpp"
