#include "launcher-core/settings/json_file.hpp"
