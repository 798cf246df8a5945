#include "config/config_view.hpp"
