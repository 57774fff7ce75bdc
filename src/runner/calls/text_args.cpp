#include "runner/calls/text_args.h"
