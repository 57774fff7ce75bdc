#include "runner/page/ax_snapshot.h"
