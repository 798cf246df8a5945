#include "settings_view/settings_view.hpp"
