#include "runner/calls/deadlines.h"
