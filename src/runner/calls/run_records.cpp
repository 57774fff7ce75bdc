#include "runner/calls/run_records.h"
