#include "config/env_layer.hpp"
