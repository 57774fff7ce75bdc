#include "agent/runs/engines.h"

namespace tav::agent {

Engines::~Engines() = default;

}  // namespace tav::agent
