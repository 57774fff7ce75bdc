#include "runner/page/downloads.h"
