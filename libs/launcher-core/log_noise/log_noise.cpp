#include "launcher-core/log_noise/log_noise.hpp"
