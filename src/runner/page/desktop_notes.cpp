#include "runner/page/desktop_notes.h"
