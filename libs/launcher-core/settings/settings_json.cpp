#include "launcher-core/settings/settings_json.hpp"
