#include "runner/calls/run_state.h"
