#include "launcher-core/settings/settings_store.hpp"
