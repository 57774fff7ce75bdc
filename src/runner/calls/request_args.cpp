#include "runner/calls/request_args.h"
