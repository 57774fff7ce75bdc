#include "runner/page/close_target.h"
