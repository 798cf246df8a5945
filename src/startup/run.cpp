#include "startup/run.hpp"
