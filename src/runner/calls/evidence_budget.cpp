#include "runner/calls/evidence_budget.h"
