#include "runner/steps/local_result.h"
