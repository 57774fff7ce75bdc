#include "runner/page/browser_settings.h"
