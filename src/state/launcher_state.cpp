#include "state/launcher_state.hpp"
