#include "runner/steps/step_loop.h"
