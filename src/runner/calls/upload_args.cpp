#include "runner/calls/upload_args.h"
