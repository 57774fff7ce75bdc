#include "runner/calls/run_helpers.h"
