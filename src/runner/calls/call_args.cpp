#include "runner/calls/call_args.h"
